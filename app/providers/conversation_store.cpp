#include "providers/conversation_store.h"

#include "core/clock.h"
#include "core/json.h"
#include "models/conversations_record.h"
#include "providers/conversation_saver.h"
#include "providers/conversation_titles.h"
#include "providers/conversations_text.h"
#include "providers/providers_log.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <set>

namespace orvel {

namespace keys = storage_keys;
using namespace std::chrono_literals;

namespace {

QString key(const char *name) { return QString::fromLatin1(name); }

// Decodes a conversations record off the event loop (tens of megabytes).
QCoro::Task<std::optional<ConversationsRecord::Entries>> decodeOffLoop(QString text) {
  co_return co_await QtConcurrent::run([text = std::move(text)]() { return ConversationsText::decode(text); });
}

} // namespace

ConversationStore::ConversationStore(Timers &timers, QObject *parent)
    : QObject(parent), _saver(new ConversationSaver(this)), _unsavedSaver(new ConversationSaver(this)), _retry(timers),
      _saveTimer(timers) {
  _unsavedSaver->setKey(key(keys::kUnsavedConversations));
}

ConversationStore::~ConversationStore() {
  for (ConversationSaver *saver : {_saver, _unsavedSaver}) {
    if (!saver->isBusy()) continue;
    saver->setParent(nullptr);
    connect(saver, &ConversationSaver::idle, saver, &QObject::deleteLater);
  }
}

// ---- Loading ----

QCoro::Task<void> ConversationStore::_readUnsaved() {
  if (_unsavedRead) co_return;
  QPointer<ConversationStore> self(this);
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kUnsavedConversations));
  if (!self || stored.isFailed()) co_return;
  Lists earlier;
  if (stored.hasValue()) {
    std::optional<ConversationsRecord::Entries> entries = co_await decodeOffLoop(*stored.value);
    if (!self) co_return;
    // Undecodable: left where it is, never written over.
    if (!entries) co_return;
    for (ConversationsRecord::Entry &entry : *entries)
      if (!entry.conversations.isEmpty()) earlier.emplace_back(aiServiceTypeFromText(entry.key), std::move(entry.conversations));
  }
  _unsavedRead = true;
  _unsavedPresent = stored.hasValue();
  // This run's conversations first, the earlier run's after them.
  if (!earlier.empty()) _mergeEarlier(std::move(earlier));
}

QCoro::Task<bool> ConversationStore::_keepUnreadableAside(QString text) {
  const QString aside = QString::fromLatin1(keys::kUnreadableConversationsPrefix) +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  const bool kept = co_await EnhancedSecureStorage::setString(aside, std::move(text));
  if (kept) {
    _keptAsideKey = aside;
    qCWarning(lcProviders).noquote() << "stored conversations do not decode; kept as" << aside;
  }
  co_return kept;
}

void ConversationStore::_mergeEarlier(Lists loaded) {
  // The conversations held are put in front of the loaded ones, unless the
  // loaded ones have them already.
  std::set<QString> loadedIds;
  for (const auto &[type, list] : loaded)
    for (const Conversation &c : list) loadedIds.insert(c.id());
  Lists earlier = std::move(_lists);
  _lists = std::move(loaded);
  for (const auto &[type, list] : earlier) {
    QList<Conversation> &target = _ensureList(type);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (!loadedIds.count(it->id())) target.prepend(*it);
  }
}

void ConversationStore::_readFailed() {
  _history = History::Unavailable;
  if (!_disposed) _retry.schedule(this, [this] { retry(); });
  emit historyReadFailed();
  emit changed();
}

QCoro::Task<ConversationStore::StoredRecord> ConversationStore::_readStored() {
  StoredRecord record;
  record.stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kAllConversations));
  if (record.stored.hasValue()) record.entries = co_await decodeOffLoop(*record.stored.value);
  co_return record;
}

void ConversationStore::readAhead() {
  if (_readingAhead || _history == History::Loaded || _disposed) return;
  _readingAhead.emplace(_readStored());
}

QCoro::Task<void> ConversationStore::load() {
  QPointer<ConversationStore> self(this);
  co_await _readUnsaved();
  if (!self) co_return;
  std::optional<QCoro::Task<StoredRecord>> reading = std::exchange(_readingAhead, std::nullopt);
  StoredRecord record = reading ? co_await std::move(*reading) : co_await _readStored();
  if (!self) co_return;
  const ReadResult<QString> &stored = record.stored;
  if (stored.isFailed()) {
    qCWarning(lcProviders).noquote() << "conversations unreadable, kept unwritten:" << stored.error;
    _readFailed();
    co_return;
  }
  Lists loaded;
  if (stored.hasValue()) {
    std::optional<ConversationsRecord::Entries> &entries = record.entries;
    if (!entries) {
      // Kept aside before anything replaces it; until then it stays unread.
      const bool kept = co_await _keepUnreadableAside(*stored.value);
      if (!self) co_return;
      if (!kept) {
        _readFailed();
        co_return;
      }
    }
    if (entries) {
      for (ConversationsRecord::Entry &entry : *entries) {
        if (entry.conversations.isEmpty()) continue;
        const AIServiceType type = aiServiceTypeFromText(entry.key);
        auto it = std::find_if(loaded.begin(), loaded.end(), [type](const auto &p) { return p.first == type; });
        if (it != loaded.end()) it->second = std::move(entry.conversations);
        else loaded.emplace_back(type, std::move(entry.conversations));
      }
    }
  }
  _history = History::Loaded;
  _retry.reset();
  // Conversations begun before the read finished (and an earlier run's
  // unsaved ones) stay, ahead of the stored ones.
  if (!loaded.empty()) _mergeEarlier(std::move(loaded));
  if (_unsavedPresent) {
    // Merged: once "conv_all" holds them, their own record goes.
    _saveDeferred = false;
    const bool saved = co_await saveNow();
    if (!self) co_return;
    if (saved && _history == History::Loaded) {
      _unsavedPresent = false;
      co_await EnhancedSecureStorage::remove(key(keys::kUnsavedConversations));
    }
    co_return;
  }
  if (_saveDeferred) {
    _saveDeferred = false;
    scheduleSave(/*urgent=*/true);
  }
}

QCoro::Task<void> ConversationStore::retry() {
  if (_history != History::Unavailable || _disposed) co_return;
  _retry.cancel();
  QPointer<ConversationStore> self(this);
  co_await load();
  if (!self) co_return;
  if (_history == History::Loaded) {
    co_await migrateLegacy();
    if (!self) co_return;
    if (!_open) co_await openStored();
    if (!self) co_return;
  }
  emit changed();
}

QCoro::Task<void> ConversationStore::migrateLegacy() {
  QPointer<ConversationStore> self(this);
  try {
    const ReadResult<Json> legacy = co_await EnhancedSecureStorage::getJsonChecked(key(keys::kLegacyConversations));
    if (!self || !legacy.hasValue() || legacy.value->empty()) co_return;
    bool added = false;
    for (const auto &[name, value] : legacy.value->items()) {
      if (!value.is_array()) continue;
      QList<ChatMessage> messages;
      for (const Json &item : value) {
        if (!item.is_object()) continue;
        try {
          messages.push_back(ChatMessage::fromJson(item));
        } catch (...) {
        }
      }
      if (messages.isEmpty()) continue;
      AIServiceType type = AIServiceType::chatGPT;
      for (const ChatMessage &m : messages) {
        if (m.type == MessageType::ai && m.aiService) {
          type = m.aiService->type();
          break;
        }
      }
      _ensureList(type).push_back(Conversation::create(type, messages));
      added = true;
    }
    if (!added) co_return;
    const bool saved = co_await saveNow();
    if (!self) co_return;
    // The legacy record goes only once the new one is safely stored.
    if (!saved) {
      qCWarning(lcProviders) << "legacy conversations imported but not saved; the legacy record stays";
      co_return;
    }
    co_await EnhancedSecureStorage::remove(key(keys::kLegacyConversations));
    co_await EnhancedSecureStorage::remove(key(keys::kChatHistory));
  } catch (...) {
    qCWarning(lcProviders) << "legacy import failed; the legacy record stays";
  }
}

QCoro::Task<void> ConversationStore::openStored() {
  QPointer<ConversationStore> self(this);
  const std::optional<QString> id = co_await EnhancedSecureStorage::getString(key(keys::kCurrentConversationId));
  if (!self || !id) co_return;
  const Conversation *found = find(*id);
  if (found) _open = *found;
  else _open.reset();
}

bool ConversationStore::regenerateTitles() {
  bool changedAny = false;
  for (auto &[type, list] : _lists) {
    for (qsizetype i = 0; i < list.size(); ++i) {
      std::optional<Conversation> updated = withTitleFromMessages(list[i]);
      if (!updated) continue;
      if (_open && _open->id() == updated->id()) _open = *updated;
      list[i] = std::move(*updated);
      changedAny = true;
    }
  }
  if (changedAny) scheduleSave();
  return changedAny;
}

// ---- Saving ----

void ConversationStore::scheduleSave(bool urgent) {
  _saveTimer.cancel();
  if (urgent) {
    _save();
    return;
  }
  _saveTimer.start(500ms, this, [this] { _save(); });
}

void ConversationStore::_save() {
  if (_history == History::Loaded) {
    _saver->save(_lists);
    return;
  }
  if (_history == History::Forgotten) return;
  // Writing "conv_all" now would replace a record that could not be read:
  // the run's conversations go to their own record (once an earlier run's
  // is merged in, so that it is not replaced either) until it reads.
  _saveDeferred = true;
  if (!_unsavedRead) return;
  const bool any = std::any_of(_lists.begin(), _lists.end(), [](const auto &p) { return !p.second.isEmpty(); });
  if (!any && !_unsavedPresent) return;
  _unsavedPresent = true;
  _unsavedSaver->save(_lists);
}

QCoro::Task<bool> ConversationStore::saveNow() {
  _saveTimer.cancel();
  _save();
  if (_history == History::Loaded) {
    const bool ok = co_await _saver->flush();
    co_return ok;
  }
  if (!_unsavedRead) co_return false;
  const bool ok = co_await _unsavedSaver->flush();
  co_return ok;
}

void ConversationStore::dispose() {
  _disposed = true;
  if (_saveTimer.cancel()) _save();
  _retry.cancel();
}

void ConversationStore::forget() {
  _saveTimer.cancel();
  _retry.cancel();
  _history = History::Forgotten;
  _saveDeferred = false;
  _readingAhead.reset();
}

QCoro::Task<void> ConversationStore::clear() {
  QPointer<ConversationStore> self(this);
  co_await _saver->flush();
  if (!self) co_return;
  co_await _unsavedSaver->flush();
  if (!self) co_return;
  _saveDeferred = false;
  _unsavedRead = false;
  _unsavedPresent = false;
  _readingAhead.reset();
  _keptAsideKey.clear();
  _lists.clear();
  _open.reset();
  _retry.reset();
}

// ---- Conversations ----

QList<Conversation> *ConversationStore::_listOf(AIServiceType type) {
  auto it = std::find_if(_lists.begin(), _lists.end(), [type](const auto &p) { return p.first == type; });
  return it == _lists.end() ? nullptr : &it->second;
}

QList<Conversation> &ConversationStore::_ensureList(AIServiceType type) {
  if (QList<Conversation> *list = _listOf(type)) return *list;
  _lists.emplace_back(type, QList<Conversation>());
  return _lists.back().second;
}

const Conversation *ConversationStore::find(const QString &id) const {
  for (const auto &[type, list] : _lists)
    for (const Conversation &c : list)
      if (c.id() == id) return &c;
  return nullptr;
}

std::optional<Conversation> ConversationStore::findOrOpen(const QString &id) const {
  if (const Conversation *found = find(id)) return *found;
  if (_open && _open->id() == id) return _open;
  return std::nullopt;
}

QList<Conversation> ConversationStore::sorted() const {
  QList<Conversation> all;
  for (const auto &[type, list] : _lists) all.append(list);
  std::stable_sort(all.begin(), all.end(), [](const Conversation &a, const Conversation &b) {
    if (a.isPinned() != b.isPinned()) return a.isPinned();
    return b.lastModified() < a.lastModified();
  });
  return all;
}

QCoro::Task<void> ConversationStore::startConversation(AIServiceType type) {
  Conversation conversation = Conversation::create(type);
  _open = conversation;
  _ensureList(conversation.aiServiceType()).prepend(conversation);
  scheduleSave(/*urgent=*/true);
  co_await EnhancedSecureStorage::setString(key(keys::kCurrentConversationId), conversation.id());
}

QCoro::Task<void> ConversationStore::openConversation(Conversation conversation) {
  _open = conversation;
  co_await EnhancedSecureStorage::setString(key(keys::kCurrentConversationId), conversation.id());
}

void ConversationStore::closeOpen() {
  _open.reset();
  EnhancedSecureStorage::remove(key(keys::kCurrentConversationId));
}

bool ConversationStore::togglePin(const Conversation &conversation) {
  QList<Conversation> *list = _listOf(conversation.aiServiceType());
  if (!list) return false;
  auto it = std::find_if(list->begin(), list->end(), [&](const Conversation &c) { return c.id() == conversation.id(); });
  if (it == list->end()) return false;
  Conversation toggled(conversation.id(), conversation.title(), conversation.aiServiceType(), conversation.createdAt(),
                       conversation.lastModified(), conversation.messages(), !conversation.isPinned());
  *it = toggled;
  if (_open && _open->id() == toggled.id()) _open = toggled;
  scheduleSave(/*urgent=*/true);
  return true;
}

QCoro::Task<bool> ConversationStore::remove(Conversation conversation) {
  QPointer<ConversationStore> self(this);
  QList<Conversation> *list = _listOf(conversation.aiServiceType());
  if (!list) co_return false;
  list->removeIf([&](const Conversation &c) { return c.id() == conversation.id(); });
  if (_open && _open->id() == conversation.id()) {
    _open.reset();
    co_await EnhancedSecureStorage::remove(key(keys::kCurrentConversationId));
    if (!self) co_return false;
  }
  scheduleSave(/*urgent=*/true);
  co_return true;
}

Conversation ConversationStore::_appended(const Conversation &conversation, ChatMessage message) {
  QList<ChatMessage> messages = conversation.messages();
  messages.push_back(std::move(message));
  Conversation::Changes changes;
  changes.messages = std::move(messages);
  changes.lastModified = DateTime::now();
  return conversation.copyWith(changes);
}

bool ConversationStore::appendToOpen(ChatMessage message) {
  if (!_open) return false;
  put(_appended(*_open, std::move(message)));
  scheduleSave();
  return true;
}

bool ConversationStore::appendTo(const QString &id, ChatMessage message) {
  const Conversation *target = find(id);
  if (!target) return false;
  put(_appended(*target, std::move(message)));
  scheduleSave();
  return true;
}

bool ConversationStore::put(const Conversation &conversation) {
  if (_open && _open->id() == conversation.id()) _open = conversation;
  QList<Conversation> *list = _listOf(conversation.aiServiceType());
  if (!list) return false;
  for (Conversation &c : *list) {
    if (c.id() == conversation.id()) {
      c = conversation;
      return true;
    }
  }
  return false;
}

bool ConversationStore::replaceLastAiMessage(const QString &id, const QList<ChatMessage> &replies) {
  const std::optional<Conversation> base = findOrOpen(id);
  if (!base || replies.isEmpty()) return false;
  QList<ChatMessage> messages = base->messages();
  if (!messages.isEmpty() && messages.back().type == MessageType::ai) messages.back() = replies.front();
  else messages.push_back(replies.front());
  for (qsizetype i = 1; i < replies.size(); ++i) messages.push_back(replies[i]);
  Conversation::Changes changes;
  changes.messages = std::move(messages);
  changes.lastModified = DateTime::now();
  put(base->copyWith(changes));
  return true;
}

} // namespace orvel
