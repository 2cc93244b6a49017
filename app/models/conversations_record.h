#pragma once
// The stored conversations record: one member per model type, named by the
// type's stored form, holding that type's conversations in list order.
//
// fromJsonText reads the text as it streams by, building one conversation
// or message at a time instead of the whole document first, so a record of
// tens of megabytes loads in a fraction of the time; the reading rules are
// those of Conversation::fromJson and ChatMessage::fromJson.
#include "core/json.h"
#include "models/conversation.h"

#include <QList>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel {

class ConversationsRecord {
public:
  struct Entry {
    QString key; // the member's name as stored ("AIServiceType.claude")
    QList<Conversation> conversations;
  };
  using Entries = std::vector<Entry>;

  // Members in the order given, each list in its order.
  static Json toJson(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists);
  static std::string toJsonText(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists);

  // Every member whose value is a list, in stored order; within it, the
  // conversations that read (elements that are no object or fail to read
  // are left out). None when the text is no JSON object. Lone surrogate
  // escapes, as other encoders write cut texts, read as U+FFFD.
  static std::optional<Entries> fromJsonText(std::string_view text);
  // The same over a decoded record.
  static Entries fromJson(const Json &record);

private:
  class Reader;
  static Conversation _conversationFrom(const Json &json, std::optional<QList<ChatMessage>> messages) {
    return Conversation::_fromJson(json, std::move(messages));
  }
};

} // namespace orvel
