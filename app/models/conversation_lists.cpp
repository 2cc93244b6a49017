/*
 * Holds conversations in per-model lists stored as (type, list) pairs, found by linear search on
 * the type and then on the conversation id. put, remove and togglePin act only inside the list of
 * the argument's type, so a conversation is never moved between lists. The static helpers append
 * messages to a conversation and return a new copy stamped with the current time, which the caller
 * then stores with put.
 */
#include "models/conversation_lists.h"

#include "core/date_time.h"

#include <algorithm>

namespace orvel {

// Searches every list. The returned pointer points into this storage and is valid only until the
// lists next change.
const Conversation *ConversationLists::find(const QString &id) const {
  for (const auto &[type, list] : *this)
    for (const Conversation &c : list)
      if (c.id() == id) return &c;
  return nullptr;
}

QList<Conversation> *ConversationLists::listOf(AIServiceType type) {
  auto it = std::find_if(begin(), end(), [type](const auto &p) { return p.first == type; });
  return it == end() ? nullptr : &it->second;
}

const QList<Conversation> *ConversationLists::listOf(AIServiceType type) const {
  auto it = std::find_if(begin(), end(), [type](const auto &p) { return p.first == type; });
  return it == end() ? nullptr : &it->second;
}

// If the type has no list yet, a new empty one is added at the end.
QList<Conversation> &ConversationLists::ensureList(AIServiceType type) {
  if (QList<Conversation> *list = listOf(type)) return *list;
  emplace_back(type, QList<Conversation>());
  return back().second;
}

std::set<QString> ConversationLists::ids() const {
  std::set<QString> out;
  for (const auto &[type, list] : *this)
    for (const Conversation &c : list) out.insert(c.id());
  return out;
}

bool ConversationLists::holdsAny() const {
  return std::any_of(begin(), end(), [](const auto &p) { return !p.second.isEmpty(); });
}

// Pinned first, then the most recently modified first. Because the sort is stable, ties keep
// storage order.
QList<Conversation> ConversationLists::sorted() const {
  QList<Conversation> all;
  for (const auto &[type, list] : *this) all.append(list);
  std::stable_sort(all.begin(), all.end(), [](const Conversation &a, const Conversation &b) {
    if (a.isPinned() != b.isPinned()) return a.isPinned();
    return b.lastModified() < a.lastModified();
  });
  return all;
}

// Replaces by id and never inserts. It returns false when the type has no list or the id is not in
// it.
bool ConversationLists::put(const Conversation &conversation) {
  QList<Conversation> *list = listOf(conversation.aiServiceType());
  if (!list) return false;
  for (Conversation &c : *list) {
    if (c.id() == conversation.id()) {
      c = conversation;
      return true;
    }
  }
  return false;
}

// Removes every entry with that id from the type's list.
bool ConversationLists::remove(const Conversation &conversation) {
  QList<Conversation> *list = listOf(conversation.aiServiceType());
  return list && list->removeIf([&](const Conversation &c) { return c.id() == conversation.id(); }) > 0;
}

// The stored entry is replaced by a copy of the argument with the pin flipped, so the argument's
// title and messages win over whatever was stored.
std::optional<Conversation> ConversationLists::togglePin(const Conversation &conversation) {
  QList<Conversation> *list = listOf(conversation.aiServiceType());
  if (!list) return std::nullopt;
  auto it = std::find_if(list->begin(), list->end(), [&](const Conversation &c) { return c.id() == conversation.id(); });
  if (it == list->end()) return std::nullopt;
  Conversation toggled(conversation.id(), conversation.title(), conversation.aiServiceType(), conversation.createdAt(),
                       conversation.lastModified(), conversation.messages(), !conversation.isPinned());
  *it = toggled;
  return toggled;
}

// The held ids are taken before the loop, so an id repeated within other is added each time.
// Prepending in reverse keeps other's order in front: other [a, b] onto [c] gives [a, b, c].
void ConversationLists::prependMissing(const ConversationLists &other) {
  const std::set<QString> held = ids();
  for (const auto &[type, list] : other) {
    QList<Conversation> &target = ensureList(type);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (!held.count(it->id())) target.prepend(*it);
  }
}

Conversation ConversationLists::appended(const Conversation &conversation, ChatMessage message) {
  QList<ChatMessage> messages = conversation.messages();
  messages.push_back(std::move(message));
  Conversation::Changes changes;
  changes.messages = std::move(messages);
  changes.lastModified = DateTime::now();
  return conversation.copyWith(changes);
}

// Needs at least one reply. A trailing ai message is replaced by the first reply, otherwise that
// reply is appended. The remaining replies always follow in order.
Conversation ConversationLists::withReplies(const Conversation &conversation, const QList<ChatMessage> &replies) {
  QList<ChatMessage> messages = conversation.messages();
  if (!messages.isEmpty() && messages.back().type == MessageType::ai) messages.back() = replies.front();
  else messages.push_back(replies.front());
  for (qsizetype i = 1; i < replies.size(); ++i) messages.push_back(replies[i]);
  Conversation::Changes changes;
  changes.messages = std::move(messages);
  changes.lastModified = DateTime::now();
  return conversation.copyWith(changes);
}

} // namespace orvel
