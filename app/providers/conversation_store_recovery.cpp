// ConversationStore: what happens when the whole record cannot be written in
// time or at all. A failed write is a state (saveFailure) retried on the
// history's schedule; what changed since the last whole write goes to its own
// small record (RecentChanges), which the quit, a streaming reply and a failed
// write store, and which the next start merges.
#include "providers/conversation_store.h"

#include "providers/providers_log.h"

#include <algorithm>
#include <utility>

#include <QPointer>

#include <chrono>

namespace orvel {

namespace {

// The quit writes the whole record only when its last write took at most
// this: well within the second the quit's answer is expected in.
constexpr qint64 kQuickWholeWriteMillis = 250;

} // namespace

RecentChanges::Record ConversationStore::_recentChanges(const std::optional<RecentChanges::Reply> &reply) {
  RecentChanges::Record record = RecentChanges::between(_saver->writtenLists(), _lists, reply);
  record.sequence = ++_sequence;
  return record;
}

void ConversationStore::_retryWrite() {
  if (_history == History::Loaded) _recent->write(_recentChanges());
  _save();
}

void ConversationStore::_written(ConversationSaver *saver, bool ok) {
  if (!ok) {
    _saveState = saver->state();
    // Each retry first stores what changed in its own record, which may
    // still fit where the whole record did not (the quit does the same).
    if (!_disposed && !_quitting) _saveRetry.schedule(this, [this] { _retryWrite(); });
    emit saveStateChanged(_saveState);
    return;
  }
  _saveRetry.cancel();
  _saveRetry.reset();
  const bool recovered = !_saveState.isSaved();
  _saveState = SaveState();
  // Covered by "conv_all": the record of changes goes (a reply still
  // streaming keeps it, its text is only there).
  if (saver == _saver && _recent->mayBeStored() && !_replyStreaming && !_quitting &&
      RecentChanges::between(_saver->writtenLists(), _lists).isEmpty())
    _recent->remove();
  if (recovered) emit saveStateChanged(_saveState);
}

void ConversationStore::retrySave() {
  if (_quitting || _disposed) return;
  _saveRetry.cancel();
  _retryWrite();
}

void ConversationStore::beginQuit() {
  _quitting = true;
  _saveTimer.cancel();
  _saveRetry.cancel();
}

QCoro::Task<bool> ConversationStore::saveForQuit() {
  QPointer<ConversationStore> self(this);
  beginQuit();
  if (_history != History::Loaded) {
    const bool ok = co_await saveNow();
    co_return ok;
  }
  RecentChanges::Record changes = _recentChanges();
  if (changes.isEmpty()) {
    // "conv_all" holds it all; a record of changes left would only repeat it.
    if (_recent->mayBeStored()) _recent->remove();
    co_await _recent->flush();
    co_return true;
  }
  const std::optional<qint64> took = _saver->lastWriteMillis();
  if (!_saver->isBusy() && took && *took <= kQuickWholeWriteMillis) {
    _saver->save(_lists, _extraMembers());
    const bool whole = co_await _saver->flush();
    if (!self) co_return false;
    if (whole) {
      if (_recent->mayBeStored()) _recent->remove();
      co_await _recent->flush();
      co_return true;
    }
    changes = _recentChanges();
  }
  _recent->write(std::move(changes));
  const bool ok = co_await _recent->flush();
  if (!self) co_return false;
  if (!ok) {
    qCWarning(lcProviders) << "the quit could not store the conversations changed in this run";
    // Said by the state too, whether or not a whole write has failed yet.
    if (_saveState.isSaved()) {
      _saveState = _recent->state();
      emit saveStateChanged(_saveState);
    }
  }
  co_return ok;
}

void ConversationStore::saveReply(const QString &conversationId, const QString &content) {
  if (_history != History::Loaded || _quitting || _disposed) return;
  _replyStreaming = true;
  _recent->write(_recentChanges(RecentChanges::Reply{conversationId, content}));
}

void ConversationStore::endReply() {
  if (!std::exchange(_replyStreaming, false)) return;
  if (_history != History::Loaded || _quitting || _disposed) return;
  // The small record holds the reply cut mid-stream: the whole reply goes
  // there at once, as the whole record may take long to land.
  _recent->write(_recentChanges());
}

} // namespace orvel
