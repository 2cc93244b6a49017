/*
 * Reads the record an earlier version kept its conversations in, and removes it. read() parses the
 * stored text as a JSON object whose members are message arrays, builds one conversation from
 * each, and hashes the whole text so the import can be marked; remove() deletes it and the chat
 * history key.
 */
#include "providers/legacy_record.h"

#include "core/json.h"
#include "models/chat_message.h"
#include "models/conversation.h"
#include "providers/history_record.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

namespace orvel {

namespace keys = storage_keys;

namespace {

QString key(const char *name) { return QString::fromLatin1(name); }

ConversationLists conversationsOf(const Json &legacy) {
  ConversationLists lists;
  for (const auto &[name, value] : legacy.items()) {
    // A member that is no array, an item that is no object or a message that throws while reading
    // is skipped; a member left with no messages gives no conversation.
    if (!value.is_array()) continue;
    QList<ChatMessage> messages;
    for (const Json &item : value) {
      if (!item.is_object()) continue;
      try {
        messages.push_back(ChatMessage::fromJson(item));
      } catch (...) {}
    }
    if (messages.isEmpty()) continue;
    // The first AI message naming a service decides the list; without one the conversation goes
    // under chatGPT.
    AIServiceType type = AIServiceType::chatGPT;
    for (const ChatMessage &m : messages) {
      if (m.type == MessageType::ai && m.aiService) {
        type = m.aiService->type();
        break;
      }
    }
    lists.ensureList(type).push_back(Conversation::create(type, messages));
  }
  return lists;
}

} // namespace

QCoro::Task<RecordRead<LegacyRecord::Stored>> LegacyRecord::read() {
  using Read = RecordRead<Stored>;
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kLegacyConversations));
  if (stored.isFailed()) co_return Read::failed();
  if (stored.isAbsent()) co_return Read::absent();
  Stored read;
  const std::optional<Json> legacy = parseJsonObject(*stored.value);
  // An empty object, or text that is no JSON object, reads as present with an empty hash and no
  // lists.
  if (!legacy || legacy->empty()) co_return Read::of(std::move(read));
  read.hash = HistoryRecord::hashOf(*stored.value);
  read.lists = conversationsOf(*legacy);
  co_return Read::of(std::move(read));
}

QCoro::Task<bool> LegacyRecord::remove() {
  const bool removed = co_await EnhancedSecureStorage::remove(key(keys::kLegacyConversations));
  // This removal's result is ignored: only the legacy key's removal decides what is returned.
  co_await EnhancedSecureStorage::remove(key(keys::kChatHistory));
  co_return removed;
}

} // namespace orvel
