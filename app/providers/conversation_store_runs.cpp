// ConversationStore: when the history cannot be read. A run that has
// nowhere else to go lists a run record of its own (RunRecords) before the
// history shows unavailable; the start that reads "conv_all" merges the
// listed records, marks them in the write that merges them, then removes
// them and their listing.
#include "providers/conversation_store.h"

#include "providers/providers_log.h"

namespace orvel {

QCoro::Task<void> ConversationStore::_unavailable() {
  const StillWanted wanted = _wanted();
  if (!_unsaved.isRead() && !_runs.isListed()) {
    RecordRead<bool> listed = co_await _runs.list(wanted);
    if (!wanted()) co_return;
    _keep(std::move(listed.keptAside));
  }
  _setHistory(History::Unavailable);
}

QCoro::Task<void> ConversationStore::_finishRuns() {
  const StillWanted wanted = _wanted();
  const auto ended = [&] { return !wanted() || _history != History::Loaded; };
  const auto again = [this] {
    if (!_disposed) _runs.retry().schedule(this, [this] { _finishRuns(); });
  };
  const bool saved = co_await saveNow();
  if (ended()) co_return;
  if (!saved) {
    again();
    co_return;
  }
  const std::optional<RunRecords::Removal> removal = co_await _runs.removeMerged(wanted);
  if (ended() || !removal) co_return;
  // A record still stored stays marked: it is never merged twice.
  _marks.runs = removal->left;
  if (!removal->done()) {
    qCWarning(lcProviders) << "merged run records stay; removed later";
    again();
    co_return;
  }
  _runs.retry().reset();
}

} // namespace orvel
