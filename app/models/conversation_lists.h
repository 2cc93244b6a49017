#pragma once
// Every conversation, in one list per model type (in the order the types
// were first met), with the pure edits the history makes: finding, sorting
// for display, pinning, putting a changed copy in place, appending a
// message, replacing the last reply and merging another set of lists in.
// A value: copies share their conversations' data until one changes.
#include "models/conversation.h"

#include <QList>
#include <QString>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace orvel {

class ConversationLists : public std::vector<std::pair<AIServiceType, QList<Conversation>>> {
public:
  using Entries = std::vector<std::pair<AIServiceType, QList<Conversation>>>;
  using Entries::Entries;
  ConversationLists() = default;
  ConversationLists(Entries entries) : Entries(std::move(entries)) {}

  const Conversation *find(const QString &id) const;
  QList<Conversation> *listOf(AIServiceType type);
  const QList<Conversation> *listOf(AIServiceType type) const;
  // The type's list, added (empty, last) when there is none.
  QList<Conversation> &ensureList(AIServiceType type);
  std::set<QString> ids() const;
  bool holdsAny() const;

  // Pinned first, then the most recently changed.
  QList<Conversation> sorted() const;
  // Puts the conversation in place of the entry with its id in its type's
  // list; false when there is none.
  bool put(const Conversation &conversation);
  // Removes the conversation with this id from its type's list; false when none.
  bool remove(const Conversation &conversation);
  // The conversation with its pin turned over, put in place (none when not held).
  std::optional<Conversation> togglePin(const Conversation &conversation);
  // Puts the conversations of other that these lists do not hold in front
  // of their type's list, in other's order.
  void prependMissing(const ConversationLists &other);

  // The conversation with the message appended, changed now.
  static Conversation appended(const Conversation &conversation, ChatMessage message);
  // The conversation whose last AI message becomes the first reply (or gets
  // it appended when the last is no AI message), the rest following.
  static Conversation withReplies(const Conversation &conversation, const QList<ChatMessage> &replies);
};

} // namespace orvel
