#pragma once
// The stored conversations record: one member per model type, named by the
// type's stored form, holding that type's conversations in list order.
//
// fromJsonText reads the record piece by piece (see ConversationsLayout):
// one conversation at a time instead of the whole document first, which is
// also what lets a caller read the pieces on several threads; the reading
// rules are those of Conversation::fromJson and ChatMessage::fromJson.
#include "models/conversation_lists.h"
#include "core/json.h"
#include "models/conversation.h"
#include "models/conversations_layout.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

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
    // False: the value is no list (no conversation read from it).
    bool isList = true;
    // List elements left out: no object, or no conversation that reads.
    int unread = 0;
    // The value's stored text, for a member that names no model type (a
    // later version's model, or a member of its own): kept so that a
    // writer can carry it on as it was.
    QString text;
  };
  using Entries = std::vector<Entry>;

  // A member written as given: key and the JSON text of its value.
  struct Member {
    QString key;
    QString valueText;
  };
  using Members = std::vector<Member>;

  // Whether a member of this name keeps its stored text (see Entry::text).
  static bool keepsText(QStringView key);

  // Members in the order given, each list in its order.
  static Json toJson(const ConversationLists &lists);
  static std::string toJsonText(const ConversationLists &lists);

  // Every member in stored order; within a list, the conversations that
  // read (elements that are no object or fail to read are left out and
  // counted). None when the text is no JSON object. Lone surrogate escapes,
  // as other encoders write cut texts, read as U+FFFD.
  static std::optional<Entries> fromJsonText(std::string_view text);
  // The same over a decoded record.
  static Entries fromJson(const Json &record);

  // The steps of fromJsonText, for readers that spread the pieces over
  // threads: each piece of the layout read on its own (a list element as a
  // conversation, a member that is no list only checked), then the entries
  // from all reads in the layout's order.
  struct PieceRead {
    bool isJson = false;
    std::optional<Conversation> conversation;
  };
  static PieceRead readPiece(std::string_view utf8, bool isListElement);
  // None when a piece is no JSON. textOf gives the text of a span (for the
  // members that keep theirs).
  static std::optional<Entries> entriesOf(const ConversationsLayout &layout, std::vector<PieceRead> reads,
                                          const std::function<QString(ConversationsLayout::Span)> &textOf);
};

} // namespace orvel
