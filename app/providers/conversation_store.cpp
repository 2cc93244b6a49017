#include "providers/conversation_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "models/conversations_record.h"
#include "providers/conversation_saver.h"
#include "providers/conversation_titles.h"
#include "providers/conversations_text.h"
#include "providers/providers_log.h"
#include "providers/stopped_replies.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <set>

namespace orvel {

namespace keys = storage_keys;
using namespace std::chrono_literals;

namespace {

QString key(const char *name) { return QString::fromLatin1(name); }

// An earlier run's record that could not be read whole.
constexpr const char *kUnreadableUnsavedPrefix = "conv_unsaved_unreadable_";

struct Decoded {
  std::optional<HistoryRecord> record;
  QString hash;
};

// Decodes a conversations record off the event loop (tens of megabytes).
QCoro::Task<Decoded> decodeOffLoop(QString text, bool withHash) {
  co_return co_await QtConcurrent::run([text = std::move(text), withHash]() {
    Decoded decoded;
    if (std::optional<ConversationsRecord::Entries> entries = ConversationsText::decode(text))
      decoded.record = HistoryRecord::of(std::move(*entries));
    if (withHash) decoded.hash = HistoryRecord::hashOf(text);
    return decoded;
  });
}

} // namespace

ConversationStore::ConversationStore(Timers &timers, QObject *parent)
    : QObject(parent), _saver(new ConversationSaver(this)), _unsavedSaver(new ConversationSaver(this)),
      _recent(new RecentChanges(this)), _runSaver(new ConversationSaver(this)), _saveRetry(timers), _retry(timers),
      _openRetry(timers), _unsavedRetry(timers), _runsRetry(timers), _saveTimer(timers) {
  _unsavedSaver->setKey(key(keys::kUnsavedConversations));
  for (ConversationSaver *saver : {_saver, _unsavedSaver, _runSaver})
    connect(saver, &ConversationSaver::written, this, [this, saver](bool ok) { _written(saver, ok); });
}

ConversationStore::~ConversationStore() {
  for (ConversationSaver *saver : {_saver, _unsavedSaver, _runSaver}) {
    if (!saver->isBusy()) continue;
    saver->setParent(nullptr);
    connect(saver, &ConversationSaver::idle, saver, &QObject::deleteLater);
  }
  if (_recent->isBusy()) {
    _recent->setParent(nullptr);
    connect(_recent, &RecentChanges::idle, _recent, &QObject::deleteLater);
  }
}

// ---- Loading ----

QCoro::Task<ConversationStore::StoredRecord> ConversationStore::_readStored(QString name, bool withHash) {
  StoredRecord record;
  record.stored = co_await EnhancedSecureStorage::getStringChecked(std::move(name));
  if (record.stored.hasValue()) {
    Decoded decoded = co_await decodeOffLoop(*record.stored.value, withHash);
    record.record = std::move(decoded.record);
    record.hash = std::move(decoded.hash);
  }
  co_return record;
}

QCoro::Task<std::optional<ConversationStore::Lists>> ConversationStore::_readUnsaved() {
  if (_unsavedRead) co_return std::nullopt;
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  StoredRecord read = co_await _readStored(key(keys::kUnsavedConversations), /*withHash=*/true);
  if (!self || epoch != _epoch) co_return std::nullopt;
  if (read.stored.isFailed() && read.stored.lasting) {
    // Never to be read: what is left is kept aside and the run starts the
    // record anew.
    const bool kept =
        co_await _keepLostAside(keys::kUnsavedConversations, kUnreadableUnsavedPrefix, KeptAside::What::UnsavedLost);
    if (!self || epoch != _epoch || !kept) co_return std::nullopt;
    _unsavedRead = true;
    _unsavedPresent = false;
    co_return Lists();
  }
  if (read.stored.isFailed()) {
    qCWarning(lcProviders).noquote() << "an earlier run's conversations unreadable, kept unwritten:" << read.stored.error;
    co_return std::nullopt;
  }
  Lists earlier;
  if (read.stored.hasValue()) {
    // What does not read (in whole or in part, or members this build cannot
    // take) is kept as it was before this run writes the record anew.
    if (!read.record || read.record->partly || !read.record->carried.empty()) {
      const KeptAside::What what = read.record ? KeptAside::What::UnsavedPart : KeptAside::What::Unsaved;
      const bool kept = co_await _keepAside(kUnreadableUnsavedPrefix, *read.stored.value, what);
      if (!self || epoch != _epoch || !kept) co_return std::nullopt;
    }
    _unsavedNames = {read.record && !read.record->marks.record.isEmpty() ? read.record->marks.record : read.hash};
    if (read.record) earlier = std::move(read.record->lists);
  }
  _unsavedRead = true;
  _unsavedPresent = read.stored.hasValue();
  _earlierIds.merge(earlier.ids());
  co_return earlier;
}

namespace {
QString asideKey(const QString &prefix) {
  return prefix + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
}
} // namespace

void ConversationStore::_keptAsideAs(QString aside, KeptAside::What what) {
  if (what == KeptAside::What::History || what == KeptAside::What::HistoryPart || what == KeptAside::What::HistoryLost)
    _keptAsideKey = aside;
  qCWarning(lcProviders).noquote() << "stored conversations do not read whole; kept as" << aside;
  _keptAside.push_back({std::move(aside), what});
}

QCoro::Task<bool> ConversationStore::_keepAside(QString prefix, QString text, KeptAside::What what) {
  const QString aside = asideKey(prefix);
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const bool kept = co_await EnhancedSecureStorage::setString(aside, std::move(text));
  if (!self || epoch != _epoch) co_return false;
  if (kept) _keptAsideAs(aside, what);
  co_return kept;
}

QCoro::Task<bool> ConversationStore::_keepLostAside(QString name, QString prefix, KeptAside::What what) {
  const QString aside = asideKey(prefix);
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const std::shared_ptr<KeyValueBackend> backend = EnhancedSecureStorage::backend();
  bool kept = false;
  try {
    co_await backend->keepAside(name, aside);
    kept = true;
  } catch (...) {
    qCWarning(lcProviders).noquote() << "an unreadable record could not be kept aside:" << errorText(std::current_exception());
  }
  if (!self || epoch != _epoch || !kept) co_return false;
  _keptAsideAs(aside, what);
  co_await EnhancedSecureStorage::remove(name);
  co_return bool(self) && epoch == _epoch;
}

void ConversationStore::_mergeEarlier(Lists loaded) {
  // The conversations held are put in front of the loaded ones, unless the
  // loaded ones have them already.
  Lists earlier = std::exchange(_lists, std::move(loaded));
  _lists.prependMissing(earlier);
}

bool ConversationStore::_mergedBefore() const {
  return std::any_of(_unsavedNames.begin(), _unsavedNames.end(),
                     [this](const QString &name) { return _marks.unsaved.contains(name); });
}

void ConversationStore::_dropDeletedEarlier(const std::set<QString> &stillStored) {
  for (auto &[type, list] : _lists)
    list.removeIf([&](const Conversation &c) { return _earlierIds.count(c.id()) && !stillStored.count(c.id()); });
  if (_open && _earlierIds.count(_open->id()) && !stillStored.count(_open->id())) _open.reset();
}

void ConversationStore::_readFailed() {
  _history = History::Unavailable;
  if (!_disposed) _retry.schedule(this, [this] { _retryRead(); });
  emit historyReadFailed();
  // Once until it reads (or the user asks again), not at every retry.
  if (!_toldUnreadable) {
    _toldUnreadable = true;
    emit historyUnreadable();
  }
  emit changed();
}

void ConversationStore::readAhead() {
  if (_readingAhead || _history == History::Loaded || _disposed) return;
  _readingAhead.emplace(_readStored(key(keys::kAllConversations), /*withHash=*/false));
}

QCoro::Task<void> ConversationStore::load() {
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const auto ended = [&] { return !self || epoch != _epoch; };
  std::optional<Lists> earlier = co_await _readUnsaved();
  if (ended()) co_return;
  if (!_runIndex) {
    _runIndex = co_await _readRunIndex();
    if (ended()) co_return;
  }
  // This run's conversations first, the earlier run's after them.
  if (earlier && !earlier->empty()) _mergeEarlier(std::move(*earlier));
  std::optional<QCoro::Task<StoredRecord>> reading = std::exchange(_readingAhead, std::nullopt);
  StoredRecord read = reading ? co_await std::move(*reading) : co_await _readStored(key(keys::kAllConversations), false);
  if (ended()) co_return;
  const ReadResult<QString> &stored = read.stored;
  if (stored.isFailed() && stored.lasting) {
    // No retry mends it: what is left is kept aside and a new history starts.
    qCWarning(lcProviders).noquote() << "conversations can never be read:" << stored.error;
    const bool kept =
        co_await _keepLostAside(keys::kAllConversations, keys::kUnreadableConversationsPrefix, KeptAside::What::HistoryLost);
    if (ended()) co_return;
    if (!kept) {
      co_await _unavailable();
      co_return;
    }
  } else if (stored.isFailed()) {
    qCWarning(lcProviders).noquote() << "conversations unreadable, kept unwritten:" << stored.error;
    co_await _unavailable();
    co_return;
  }
  HistoryRecord loaded;
  if (stored.hasValue()) {
    if (!read.record || read.record->partly) {
      // Kept aside before anything replaces it; until then it stays unread.
      const bool kept = co_await _keepAside(keys::kUnreadableConversationsPrefix, *stored.value,
                                            read.record ? KeptAside::What::HistoryPart : KeptAside::What::History);
      if (ended()) co_return;
      if (!kept) {
        co_await _unavailable();
        co_return;
      }
    }
    if (read.record) loaded = std::move(*read.record);
  }
  // What "conv_all" holds; then the changes an earlier run kept aside of it.
  _saver->setWritten(loaded.lists);
  _sequence = std::max(_sequence, loaded.marks.sequence);
  const std::optional<bool> recent = co_await _readRecent(loaded);
  if (ended()) co_return;
  if (!recent) {
    co_await _unavailable();
    co_return;
  }
  const bool recentApplied = *recent;
  // The run records "conv_all" does not mark as merged yet join it.
  if (!_runIndex) {
    co_await _unavailable();
    co_return;
  }
  const std::optional<Lists> runs = co_await _readRuns(loaded.marks.runs);
  if (ended()) co_return;
  if (!runs) {
    co_await _unavailable();
    co_return;
  }
  loaded.lists.prependMissing(*runs);
  StoppedReplies::markEmpty(loaded.lists);
  _history = History::Loaded;
  _retry.reset();
  _toldUnreadable = false;
  _carried = std::move(loaded.carried);
  _marks = loaded.marks;
  const std::set<QString> stillStored = loaded.lists.ids();
  // Conversations begun before the read finished (and an earlier run's
  // unsaved ones) stay, ahead of the stored ones.
  if (!loaded.lists.empty()) _mergeEarlier(std::move(loaded.lists));
  // Written at once; their own record goes once "conv_all" holds them.
  if (recentApplied) _saveDeferred = true;
  if (_unsavedPresent || !_runRecord.isEmpty()) {
    // Merged before, and its removal failed: the history holds its
    // conversations now; those it no longer holds were deleted since.
    if (_mergedBefore()) _dropDeletedEarlier(stillStored);
    // Marked in the write that merges it.
    _unsavedPresent = true;
    _marks.unsaved = _unsavedNames;
  } else if (_unsavedRead) {
    // Its record is gone: the mark has done its work.
    _marks.unsaved.clear();
  }
  // Every listed run record is merged now: marked in the write that merges
  // it, removed after.
  _marks.runs = *_runIndex;
  if (!_runIndex->isEmpty()) {
    _saveDeferred = false;
    co_await _finishRuns();
    if (ended() || _history != History::Loaded) co_return;
  }
  if (_unsavedPresent) {
    _saveDeferred = false;
    co_await _finishMerge();
    co_return;
  }
  if (!_unsavedRead && !_disposed) _unsavedRetry.schedule(this, [this] { _readUnsavedLate(); });
  if (_saveDeferred) {
    _saveDeferred = false;
    scheduleSave(/*urgent=*/true);
  }
}

QCoro::Task<void> ConversationStore::_finishMerge() {
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const auto ended = [&] { return !self || epoch != _epoch || _history != History::Loaded; };
  // Once "conv_all" holds them (and says so), their own record goes.
  const bool saved = co_await saveNow();
  if (ended()) co_return;
  bool removed = false;
  if (saved) {
    removed = co_await EnhancedSecureStorage::remove(key(keys::kUnsavedConversations));
    if (ended()) co_return;
  }
  if (!removed) {
    qCWarning(lcProviders) << "merged conversations' own record stays; removed later";
    if (!_disposed) _unsavedRetry.schedule(this, [this] { _finishMerge(); });
    co_return;
  }
  _unsavedRetry.reset();
  _unsavedPresent = false;
  _unsavedNames.clear();
  _runRecord.clear();
  _earlierIds.clear();
  // The next write leaves the mark out.
  _marks.unsaved.clear();
}

QCoro::Task<void> ConversationStore::_readUnsavedLate() {
  if (_history != History::Loaded || _unsavedRead) co_return;
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  std::optional<Lists> earlier = co_await _readUnsaved();
  if (!self || epoch != _epoch || _history != History::Loaded) co_return;
  if (!earlier) {
    if (!_disposed) _unsavedRetry.schedule(this, [this] { _readUnsavedLate(); });
    co_return;
  }
  _unsavedRetry.reset();
  if (!_unsavedPresent) co_return;
  if (!_mergedBefore()) {
    _lists.prependMissing(*earlier);
    emit changed();
  }
  _marks.unsaved = _unsavedNames;
  co_await _finishMerge();
}

QCoro::Task<void> ConversationStore::retry() {
  if (_history != History::Unavailable || _disposed) co_return;
  _toldUnreadable = false;
  co_await _retryRead();
}

QCoro::Task<void> ConversationStore::_retryRead() {
  if (_history != History::Unavailable || _disposed) co_return;
  _retry.cancel();
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  co_await load();
  if (!self || epoch != _epoch) co_return;
  if (_history == History::Loaded) {
    co_await migrateLegacy();
    if (!self || epoch != _epoch) co_return;
    if (!_open) co_await openStored();
    if (!self || epoch != _epoch) co_return;
  }
  emit changed();
}

QCoro::Task<void> ConversationStore::migrateLegacy() {
  if (_history != History::Loaded) co_return;
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const auto ended = [&] { return !self || epoch != _epoch || _history != History::Loaded; };
  try {
    const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kLegacyConversations));
    if (ended()) co_return;
    if (stored.isAbsent()) _marks.legacy.clear();
    if (!stored.hasValue()) co_return;
    const std::optional<Json> legacy = parseJsonObject(*stored.value);
    if (!legacy || legacy->empty()) co_return;
    const QString hash = HistoryRecord::hashOf(*stored.value);
    // Imported before (its removal failed): only the removal is left.
    if (_marks.legacy != hash) {
      bool added = false;
      for (const auto &[name, value] : legacy->items()) {
        if (!value.is_array()) continue;
        QList<ChatMessage> messages;
        for (const Json &item : value) {
          if (!item.is_object()) continue;
          try {
            messages.push_back(ChatMessage::fromJson(item));
          } catch (...) {}
        }
        if (messages.isEmpty()) continue;
        AIServiceType type = AIServiceType::chatGPT;
        for (const ChatMessage &m : messages) {
          if (m.type == MessageType::ai && m.aiService) {
            type = m.aiService->type();
            break;
          }
        }
        _lists.ensureList(type).push_back(Conversation::create(type, messages));
        added = true;
      }
      if (!added) co_return;
      // Marked in the write that stores the import.
      _marks.legacy = hash;
      const bool saved = co_await saveNow();
      if (ended()) co_return;
      // The legacy record goes only once the new one is safely stored.
      if (!saved) {
        qCWarning(lcProviders) << "legacy conversations imported but not "
                                  "saved; the legacy record stays";
        co_return;
      }
    }
    const bool removed = co_await EnhancedSecureStorage::remove(key(keys::kLegacyConversations));
    if (ended()) co_return;
    co_await EnhancedSecureStorage::remove(key(keys::kChatHistory));
    if (ended()) co_return;
    // The next write leaves the mark out.
    if (removed) _marks.legacy.clear();
    else
      qCWarning(lcProviders) << "legacy conversations imported; the legacy "
                                "record stays, marked as imported";
  } catch (...) {
    qCWarning(lcProviders) << "legacy import failed; the legacy record stays";
  }
}

QCoro::Task<void> ConversationStore::openStored() {
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kCurrentConversationId));
  if (!self || epoch != _epoch) co_return;
  if (stored.isFailed()) {
    // Unknown, not "none open": read again, unless one is opened meanwhile.
    if (!_disposed && _history != History::Forgotten)
      _openRetry.schedule(this, [this] {
        if (!_open) QCoro::connect(openStored(), this, [this] { emit changed(); });
      });
    co_return;
  }
  _openRetry.reset();
  const std::optional<QString> &id = stored.value;
  if (!id) co_return;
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
  if (_quitting) return;
  _saveTimer.cancel();
  if (urgent) {
    _save();
    return;
  }
  _saveTimer.start(500ms, this, [this] { _save(); });
}

ConversationsRecord::Members ConversationStore::_extraMembers() {
  ConversationsRecord::Members extra = _carried;
  HistoryMarks marks = _marks;
  marks.sequence = ++_sequence;
  extra.push_back(*marks.member());
  return extra;
}

void ConversationStore::_save() {
  if (_history == History::Loaded) {
    _saver->save(_lists, _extraMembers());
    return;
  }
  if (_history == History::Forgotten) return;
  // Writing "conv_all" now would replace a record that could not be read:
  // the run's conversations go to their own record (once an earlier run's
  // is merged in, so that it is not replaced either) until it reads.
  _saveDeferred = true;
  if (_runListed) {
    // Once begun, the run's own record holds the run until "conv_all" reads,
    // so that no older copy of it is ever merged over a later one.
    HistoryMarks name;
    name.record = _runKey;
    _runSaver->save(_lists, {*name.member()});
    return;
  }
  if (!_unsavedRead) return;
  if (!_lists.holdsAny() && !_unsavedPresent) return;
  _unsavedPresent = true;
  // Named, so that once merged the history says so of it.
  if (_runRecord.isEmpty()) {
    _runRecord = QUuid::createUuid().toString(QUuid::Id128);
    _unsavedNames << _runRecord;
  }
  HistoryMarks name;
  name.record = _runRecord;
  _unsavedSaver->save(_lists, {*name.member()});
}

QCoro::Task<bool> ConversationStore::saveNow() {
  _saveTimer.cancel();
  _save();
  if (_history == History::Loaded) {
    const bool ok = co_await _saver->flush();
    co_return ok;
  }
  if (_runListed) {
    const bool ok = co_await _runSaver->flush();
    co_return ok;
  }
  if (!_unsavedRead) co_return false;
  const bool ok = co_await _unsavedSaver->flush();
  co_return ok;
}

void ConversationStore::dispose() {
  _disposed = true;
  _openRetry.cancel();
  if (_saveTimer.cancel()) _save();
  _retry.cancel();
  _unsavedRetry.cancel();
  _runsRetry.cancel();
  _saveRetry.cancel();
}

void ConversationStore::forget() {
  ++_epoch;
  _saveTimer.cancel();
  _openRetry.cancel();
  _retry.cancel();
  _unsavedRetry.cancel();
  _runsRetry.cancel();
  _saveRetry.cancel();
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
  co_await _runSaver->flush();
  if (!self) co_return;
  co_await _recent->flush();
  if (!self) co_return;
  _recent->setMayBeStored(false);
  // What a read begun before this brings is never taken.
  ++_epoch;
  _saveTimer.cancel();
  _retry.cancel();
  _unsavedRetry.cancel();
  _saveDeferred = false;
  _unsavedRead = false;
  _unsavedPresent = false;
  _unsavedNames.clear();
  _runRecord.clear();
  _runIndex.reset();
  _runKey.clear();
  _runListed = false;
  _runsRetry.cancel();
  _runsRetry.reset();
  _earlierIds.clear();
  _carried.clear();
  _marks = HistoryMarks();
  _sequence = 0;
  _readingAhead.reset();
  _keptAsideKey.clear();
  _keptAside.clear();
  _toldUnreadable = false;
  _saveState = SaveState();
  _lists.clear();
  _open.reset();
  _retry.reset();
  _unsavedRetry.reset();
}

// ---- Conversations ----

const Conversation *ConversationStore::find(const QString &id) const { return _lists.find(id); }

std::optional<Conversation> ConversationStore::findOrOpen(const QString &id) const {
  if (const Conversation *found = find(id)) return *found;
  if (_open && _open->id() == id) return _open;
  return std::nullopt;
}

QList<Conversation> ConversationStore::sorted() const { return _lists.sorted(); }

QCoro::Task<void> ConversationStore::startConversation(AIServiceType type) {
  Conversation conversation = Conversation::create(type);
  _open = conversation;
  _lists.ensureList(conversation.aiServiceType()).prepend(conversation);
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
  const std::optional<Conversation> toggled = _lists.togglePin(conversation);
  if (!toggled) return false;
  if (_open && _open->id() == toggled->id()) _open = *toggled;
  scheduleSave(/*urgent=*/true);
  return true;
}

QCoro::Task<bool> ConversationStore::remove(Conversation conversation) {
  QPointer<ConversationStore> self(this);
  if (!_lists.listOf(conversation.aiServiceType())) co_return false;
  _lists.remove(conversation);
  if (_open && _open->id() == conversation.id()) {
    _open.reset();
    co_await EnhancedSecureStorage::remove(key(keys::kCurrentConversationId));
    if (!self) co_return false;
  }
  scheduleSave(/*urgent=*/true);
  co_return true;
}

bool ConversationStore::appendToOpen(ChatMessage message) {
  if (!_open) return false;
  put(ConversationLists::appended(*_open, std::move(message)));
  scheduleSave();
  return true;
}

bool ConversationStore::appendTo(const QString &id, ChatMessage message) {
  const Conversation *target = find(id);
  if (!target) return false;
  put(ConversationLists::appended(*target, std::move(message)));
  scheduleSave();
  return true;
}

bool ConversationStore::put(const Conversation &conversation) {
  if (_open && _open->id() == conversation.id()) _open = conversation;
  return _lists.put(conversation);
}

bool ConversationStore::replaceLastAiMessage(const QString &id, const QList<ChatMessage> &replies) {
  const std::optional<Conversation> base = findOrOpen(id);
  if (!base || replies.isEmpty()) return false;
  put(ConversationLists::withReplies(*base, replies));
  return true;
}

} // namespace orvel
