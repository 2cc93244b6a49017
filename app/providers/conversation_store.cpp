/*
 * Holds the conversation lists and the open conversation, loads them from the stored history and
 * writes them back through three ConversationSaver instances and RecentChanges, which share one
 * HistoryWriter. load() reads the earlier unsaved-run and run-index records, then the history
 * itself. _take then merges what was held before into what was read and finishes pending merges
 * before ordinary debounced saves resume. Until the history reads, _save sends the lists to the
 * run or unsaved record instead of "conv_all". Asynchronous steps capture _epoch, mostly through
 * _wanted(), and drop their result when forget() or clear() has bumped it meanwhile.
 */
#include "providers/conversation_store.h"

#include "models/conversations_record.h"
#include "providers/conversation_saver.h"
#include "providers/conversation_titles.h"
#include "providers/legacy_record.h"
#include "providers/providers_log.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <set>

namespace orvel {

namespace keys = storage_keys;
using namespace std::chrono_literals;

namespace {

QString key(const char *name) { return QString::fromLatin1(name); }

bool isHistory(KeptAside::What what) {
  return what == KeptAside::What::History || what == KeptAside::What::HistoryPart || what == KeptAside::What::HistoryLost;
}

} // namespace

ConversationStore::ConversationStore(Timers &timers, QObject *parent)
    : QObject(parent), _writer(new HistoryWriter(this)), _saver(new ConversationSaver(*_writer, this)),
      _unsavedSaver(new ConversationSaver(*_writer, this)), _recent(new RecentChanges(*_writer, this)),
      _runSaver(new ConversationSaver(*_writer, this)), _unsaved(*_writer, _unsavedSaver, timers),
      _runs(*_writer, _runSaver, timers), _saveRetry(timers), _retry(timers), _openRetry(timers), _saveTimer(timers) {
  // Each saver's outcome goes to _written along with which saver reported it.
  for (ConversationSaver *saver : {_saver, _unsavedSaver, _runSaver})
    connect(saver, &ConversationSaver::written, this, [this, saver](bool ok) { _written(saver, ok); });
}

ConversationStore::~ConversationStore() {
  // A busy saver is taken from the parent so deleting the store does not cut its write short; it
  // deletes itself on its next idle.
  for (ConversationSaver *saver : {_saver, _unsavedSaver, _runSaver}) {
    if (!saver->isBusy()) continue;
    saver->setParent(nullptr);
    connect(saver, &ConversationSaver::idle, saver, &QObject::deleteLater);
  }
  if (_recent->isBusy()) {
    _recent->setParent(nullptr);
    connect(_recent, &RecentChanges::idle, _recent, &QObject::deleteLater);
  }
  // The writer goes last: what it still writes ends first.
  if (_writer->isBusy()) {
    _writer->setParent(nullptr);
    connect(_writer, &HistoryWriter::idle, _writer, &QObject::deleteLater);
  }
}

// ---- Loading ----

void ConversationStore::_setHistory(History next) {
  _history = next;
  switch (next) {
  case History::Loaded:
    _retry.reset();
    _toldUnreadable = false;
    break;
  case History::Unavailable:
    // Each failed read schedules another unless disposed, and historyReadFailed is emitted every
    // time.
    if (!_disposed) _retry.schedule(this, [this] { _retryRead(); });
    emit historyReadFailed();
    // Once until it reads (or the user asks again), not at every retry.
    if (!_toldUnreadable) {
      _toldUnreadable = true;
      emit historyUnreadable();
    }
    emit changed();
    break;
  // Drops a deferred save so nothing is written for a forgotten history.
  case History::Forgotten: _saveDeferred = false; break;
  case History::NotLoaded:
  case History::Reading: break;
  }
}

StillWanted ConversationStore::_wanted() {
  // The returned check turns false once the store is destroyed or forget() or clear() bump _epoch,
  // so late results are ignored.
  return [self = QPointer<ConversationStore>(this), epoch = _epoch] { return self && self->_epoch == epoch; };
}

void ConversationStore::_keep(std::vector<KeptAside> kept) {
  for (KeptAside &aside : kept) {
    // With several history kinds kept aside, the key of the last one wins.
    if (isHistory(aside.what)) _keptAsideKey = aside.key;
    _keptAside.push_back(std::move(aside));
  }
}

void ConversationStore::_mergeEarlier(Lists loaded) {
  // The conversations held are put in front of the loaded ones, unless the
  // loaded ones have them already.
  Lists earlier = std::exchange(_lists, std::move(loaded));
  _lists.prependMissing(earlier);
}

void ConversationStore::_dropDeletedEarlier(const std::set<QString> &stillStored) {
  const std::set<QString> &earlierIds = _unsaved.earlierIds();
  for (auto &[type, list] : _lists)
    list.removeIf([&](const Conversation &c) { return earlierIds.count(c.id()) && !stillStored.count(c.id()); });
  if (_open && earlierIds.count(_open->id()) && !stillStored.count(_open->id())) _open.reset();
}

void ConversationStore::readAhead() {
  // Starts reading the history text early; load() takes it with std::exchange, so one read-ahead
  // serves one load.
  if (_readingAhead || _history == History::Loaded || _disposed) return;
  _readingAhead.emplace(WholeHistoryRecord::readText());
}

QCoro::Task<void> ConversationStore::load() {
  const StillWanted wanted = _wanted();
  if (_history == History::NotLoaded) _setHistory(History::Reading);
  // Each record is read only if not held yet: the unsaved one until it has been read, the run
  // index until one exists.
  EarlierRecords earlier = co_await HistoryLoader::readEarlier(!_unsaved.isRead(), !_runs.index(), wanted);
  if (!wanted()) co_return;
  _takeEarlier(std::move(earlier));
  HistoryLoader::Start start{std::exchange(_readingAhead, std::nullopt), _runs.index(), _runs.runKey()};
  LoadOutcome outcome = co_await HistoryLoader::read(std::move(start), wanted);
  if (!wanted()) co_return;
  co_await _take(std::move(outcome));
}

void ConversationStore::_takeEarlier(EarlierRecords earlier) {
  if (earlier.unsaved) {
    _keep(std::move(earlier.unsaved->keptAside));
    if (!earlier.unsaved->isFailed()) {
      _unsaved.take(*earlier.unsaved);
      // This run's conversations first, the earlier run's after them.
      if (!earlier.unsaved->value.lists.empty()) _mergeEarlier(std::move(earlier.unsaved->value.lists));
    }
  }
  if (earlier.runIndex) {
    _keep(std::move(earlier.runIndex->keptAside));
    if (!earlier.runIndex->isFailed()) _runs.takeIndex(std::move(earlier.runIndex->value));
  }
}

QCoro::Task<void> ConversationStore::_take(LoadOutcome outcome) {
  _keep(std::move(outcome.keptAside));
  // Keeps the larger sequence so the next write numbers above both: stored 7 and held 3 give 7,
  // and _extraMembers then writes 8.
  _sequence = std::max(_sequence, outcome.sequence);
  if (outcome.recentStored) _recent->setMayBeStored(true);
  if (outcome.recentOutdated) _recent->remove();
  if (!outcome.loaded) {
    co_await _unavailable();
    co_return;
  }
  LoadOutcome::Loaded &loaded = *outcome.loaded;
  // What "conv_all" holds.
  _saver->setWritten(std::move(loaded.written));
  _setHistory(History::Loaded);
  _carried = std::move(loaded.carried);
  _marks = loaded.marks;
  // Taken before the lists move into the merge below.
  const std::set<QString> stillStored = loaded.lists.ids();
  // Conversations begun before the read finished (and an earlier run's
  // unsaved ones) stay, ahead of the stored ones.
  if (!loaded.lists.empty()) _mergeEarlier(std::move(loaded.lists));
  // Written at once; their own record goes once "conv_all" holds them.
  if (loaded.recentApplied) _saveDeferred = true;
  if (_unsaved.isPresent() || _unsaved.holdsRun()) {
    // Merged before, and its removal failed: the history holds its
    // conversations now; those it no longer holds were deleted since.
    if (_unsaved.mergedInto(_marks)) _dropDeletedEarlier(stillStored);
    // Marked in the write that merges it.
    _unsaved.merging();
    _marks.unsaved = _unsaved.names();
  } else if (_unsaved.isRead()) {
    // Its record is gone: the mark has done its work.
    _marks.unsaved.clear();
  }
  // Every listed run record is merged now: marked in the write that merges
  // it, removed after.
  _marks.runs = loaded.mergedRuns;
  // Runs are finished before the unsaved merge, and the rest is skipped when the store was
  // forgotten, cleared or lost the history during the await.
  if (!loaded.mergedRuns.isEmpty()) {
    const StillWanted wanted = _wanted();
    _saveDeferred = false;
    co_await _finishRuns();
    if (!wanted() || _history != History::Loaded) co_return;
  }
  if (_unsaved.isPresent()) {
    _saveDeferred = false;
    co_await _finishMerge();
    co_return;
  }
  // When the earlier read of the unsaved record failed, it is read again on its own retry timer.
  if (!_unsaved.isRead() && !_disposed) _unsaved.retry().schedule(this, [this] { _readUnsavedLate(); });
  if (_saveDeferred) {
    _saveDeferred = false;
    // A deferred save is written at once rather than after the debounce.
    scheduleSave(/*urgent=*/true);
  }
}

QCoro::Task<void> ConversationStore::_finishMerge() {
  const StillWanted wanted = _wanted();
  const auto ended = [&] { return !wanted() || _history != History::Loaded; };
  // Once "conv_all" holds them (and says so), their own record goes.
  const bool saved = co_await saveNow();
  if (ended()) co_return;
  bool removed = false;
  // Removal is attempted only after a successful save; a failed save or a failed removal both lead
  // to the retry below.
  if (saved) {
    removed = co_await _unsaved.remove();
    if (ended()) co_return;
  }
  if (!removed) {
    qCWarning(lcProviders) << "merged conversations' own record stays; removed later";
    // The retry runs the whole save and removal again.
    if (!_disposed) _unsaved.retry().schedule(this, [this] { _finishMerge(); });
    co_return;
  }
  _unsaved.gone();
  // The next write leaves the mark out.
  _marks.unsaved.clear();
}

QCoro::Task<void> ConversationStore::_readUnsavedLate() {
  // Nothing to do before the history loads (load() reads the record then) or once the record is
  // read.
  if (_history != History::Loaded || _unsaved.isRead()) co_return;
  const StillWanted wanted = _wanted();
  RecordRead<UnsavedRunRecord::Earlier> read = co_await UnsavedRunRecord::read(wanted);
  if (!wanted() || _history != History::Loaded) co_return;
  _keep(std::move(read.keptAside));
  if (read.isFailed()) {
    if (!_disposed) _unsaved.retry().schedule(this, [this] { _readUnsavedLate(); });
    co_return;
  }
  _unsaved.take(read);
  _unsaved.retry().reset();
  if (!_unsaved.isPresent()) co_return;
  // When the marks say this record was merged before, the history already holds its conversations
  // and they are not added twice.
  if (!_unsaved.mergedInto(_marks)) {
    _lists.prependMissing(read.value.lists);
    emit changed();
  }
  _marks.unsaved = _unsaved.names();
  co_await _finishMerge();
}

QCoro::Task<void> ConversationStore::retry() {
  if (_history != History::Unavailable || _disposed) co_return;
  // A request from the user re-arms historyUnreadable for the next failure.
  _toldUnreadable = false;
  co_await _retryRead();
}

QCoro::Task<void> ConversationStore::_retryRead() {
  if (_history != History::Unavailable || _disposed) co_return;
  // Stops the scheduled retry so it does not run a second load alongside this one.
  _retry.cancel();
  QPointer<ConversationStore> self(this);
  const quint64 epoch = _epoch;
  co_await load();
  if (!self || epoch != _epoch) co_return;
  if (_history == History::Loaded) {
    // Once read, the legacy import and reopening the stored conversation follow; an already open
    // conversation is kept.
    co_await migrateLegacy();
    if (!self || epoch != _epoch) co_return;
    if (!_open) co_await openStored();
    if (!self || epoch != _epoch) co_return;
  }
  emit changed();
}

QCoro::Task<void> ConversationStore::migrateLegacy() {
  if (_history != History::Loaded) co_return;
  const StillWanted wanted = _wanted();
  const auto ended = [&] { return !wanted() || _history != History::Loaded; };
  try {
    RecordRead<LegacyRecord::Stored> read = co_await LegacyRecord::read();
    if (ended()) co_return;
    // No legacy record: the mark naming an earlier import is cleared so the next write drops it.
    if (read.kind == RecordRead<LegacyRecord::Stored>::Kind::Absent) _marks.legacy.clear();
    if (read.kind != RecordRead<LegacyRecord::Stored>::Kind::Value || read.value.hash.isEmpty()) co_return;
    // Imported before (its removal failed): only the removal is left.
    if (_marks.legacy != read.value.hash) {
      // A legacy record with no conversations is neither imported nor removed.
      if (!read.value.lists.holdsAny()) co_return;
      for (auto &[type, list] : read.value.lists)
        for (Conversation &conversation : list) _lists.ensureList(type).push_back(std::move(conversation));
      // Marked in the write that stores the import.
      _marks.legacy = read.value.hash;
      const bool saved = co_await saveNow();
      if (ended()) co_return;
      // The legacy record goes only once the new one is safely stored.
      if (!saved) {
        qCWarning(lcProviders) << "legacy conversations imported but not saved; the legacy record stays";
        co_return;
      }
    }
    // Reached either just after a saved import or when the mark already matched the record's hash.
    const bool removed = co_await LegacyRecord::remove();
    if (ended()) co_return;
    // The next write leaves the mark out.
    if (removed) _marks.legacy.clear();
    else qCWarning(lcProviders) << "legacy conversations imported; the legacy record stays, marked as imported";
  } catch (...) {
    // Any exception in the steps above is logged here and not rethrown.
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
        // When the retry fires, it reads only if nothing was opened since, and emits changed
        // afterwards.
        if (!_open) QCoro::connect(openStored(), this, [this] { emit changed(); });
      });
    co_return;
  }
  _openRetry.reset();
  const std::optional<QString> &id = stored.value;
  // No stored id leaves the open conversation as it is.
  if (!id) co_return;
  const Conversation *found = find(*id);
  // A stored id missing from the lists closes the open conversation.
  if (found) _open = *found;
  else _open.reset();
}

bool ConversationStore::regenerateTitles() {
  bool changedAny = false;
  for (auto &[type, list] : _lists) {
    // Indexed so the entry can be replaced in place; the open copy is updated too so it shows the
    // new title.
    for (qsizetype i = 0; i < list.size(); ++i) {
      std::optional<Conversation> updated = withTitleFromMessages(list[i]);
      if (!updated) continue;
      if (_open && _open->id() == updated->id()) _open = *updated;
      list[i] = std::move(*updated);
      changedAny = true;
    }
  }
  // One debounced save covers every title changed.
  if (changedAny) scheduleSave();
  return changedAny;
}

// ---- Saving ----

void ConversationStore::scheduleSave(bool urgent) {
  // After quitting, no save is started.
  if (_quitting) return;
  _saveTimer.cancel();
  if (urgent) {
    _save();
    return;
  }
  // Each call restarts the timer: appends 100 ms apart are written once, 500 ms after the last.
  _saveTimer.start(500ms, this, [this] { _save(); });
}

ConversationsRecord::Members ConversationStore::_extraMembers() {
  ConversationsRecord::Members extra = _carried;
  HistoryMarks marks = _marks;
  // Only the copy gets the sequence, and every write takes the next number.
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
  // The lists go to a run record when _runs.save accepts them, otherwise to the unsaved record.
  if (!_runs.save(_lists)) _unsaved.save(_lists);
}

QCoro::Task<bool> ConversationStore::saveNow() {
  _saveTimer.cancel();
  _save();
  if (_history == History::Loaded) {
    const bool ok = co_await _saver->flush();
    co_return ok;
  }
  if (_runs.isListed()) {
    const bool ok = co_await _runs.flush();
    co_return ok;
  }
  // Before the unsaved record has been read, saveNow reports false without waiting.
  if (!_unsaved.isRead()) co_return false;
  const bool ok = co_await _unsaved.flush();
  co_return ok;
}

void ConversationStore::dispose() {
  _disposed = true;
  _openRetry.cancel();
  // A pending debounced save is written now instead of being lost.
  if (_saveTimer.cancel()) _save();
  _retry.cancel();
  _unsaved.cancel();
  _runs.cancel();
  _saveRetry.cancel();
}

void ConversationStore::forget() {
  // Bumping the epoch drops every read and merge in flight; the lists stay in memory.
  ++_epoch;
  _saveTimer.cancel();
  _openRetry.cancel();
  _retry.cancel();
  _unsaved.cancel();
  _runs.cancel();
  _saveRetry.cancel();
  _setHistory(History::Forgotten);
  _readingAhead.reset();
}

QCoro::Task<void> ConversationStore::clear() {
  QPointer<ConversationStore> self(this);
  // Each writer is flushed in turn so no write started before the clear lands after it.
  co_await _saver->flush();
  if (!self) co_return;
  co_await _unsaved.flush();
  if (!self) co_return;
  co_await _runs.flush();
  if (!self) co_return;
  co_await _recent->flush();
  if (!self) co_return;
  _recent->setMayBeStored(false);
  // What a read begun before this brings is never taken.
  ++_epoch;
  _saveTimer.cancel();
  _retry.cancel();
  _retry.reset();
  _saveDeferred = false;
  _unsaved.reset();
  _runs.reset();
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
}

// ---- Conversations ----

const Conversation *ConversationStore::find(const QString &id) const { return _lists.find(id); }

std::optional<Conversation> ConversationStore::findOrOpen(const QString &id) const {
  // Falls back to the open copy, which may be absent from the lists.
  if (const Conversation *found = find(id)) return *found;
  if (_open && _open->id() == id) return _open;
  return std::nullopt;
}

QList<Conversation> ConversationStore::sorted() const { return _lists.sorted(); }

QCoro::Task<void> ConversationStore::startConversation(AIServiceType type) {
  Conversation conversation = Conversation::create(type);
  _open = conversation;
  // New conversations go to the front of their type's list and are saved at once, before the
  // current id is stored.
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
  // No list for the conversation's type means nothing to remove.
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
  // Uses the debounced save, so several appends within 500 ms share one write.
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
  // Keeps the open copy in step with the lists when it is the same conversation.
  if (_open && _open->id() == conversation.id()) _open = conversation;
  return _lists.put(conversation);
}

bool ConversationStore::replaceLastAiMessage(const QString &id, const QList<ChatMessage> &replies) {
  const std::optional<Conversation> base = findOrOpen(id);
  // findOrOpen lets this reach the open conversation even when it is not in the lists; an empty
  // reply list changes nothing.
  if (!base || replies.isEmpty()) return false;
  put(ConversationLists::withReplies(*base, replies));
  return true;
}

} // namespace orvel
