/*
 * Reads the stored history in a fixed order: the whole record (taken from the read-ahead or read
 * now), then the record of recent changes, then the run records that are not yet merged. Records
 * kept aside at each step are collected into the outcome. Any failed read or lost wanted() returns
 * early, and outcome.loaded is filled only at the very end. readEarlier separately reads an
 * earlier run's unsaved record and then the run index.
 */
#include "providers/history_loader.h"

#include "providers/recent_changes_record.h"
#include "providers/run_records.h"
#include "providers/stopped_replies.h"

#include <algorithm>

namespace orvel {

namespace {

// The entries are moved out and the read's list is cleared, so no kept-aside record is held twice.
template <class T> void keep(LoadOutcome &outcome, RecordRead<T> &read) {
  for (KeptAside &aside : read.keptAside) outcome.keptAside.push_back(std::move(aside));
  read.keptAside.clear();
}

} // namespace

QCoro::Task<EarlierRecords> HistoryLoader::readEarlier(bool readUnsaved, bool readIndex, StillWanted wanted) {
  EarlierRecords earlier;
  if (readUnsaved) {
    earlier.unsaved = co_await UnsavedRunRecord::read(wanted);
    // The index is not read once the result is no longer wanted.
    if (!wanted()) co_return earlier;
  }
  if (readIndex) earlier.runIndex = co_await RunRecords::readIndex(wanted);
  co_return earlier;
}

QCoro::Task<LoadOutcome> HistoryLoader::read(Start start, StillWanted wanted) {
  LoadOutcome outcome;
  // The read-ahead task is moved from and awaited, so it can be used only once.
  StoredConversations stored = start.readAhead ? co_await std::move(*start.readAhead) : co_await WholeHistoryRecord::readText();
  if (!wanted()) co_return outcome;
  RecordRead<HistoryRecord> whole = co_await WholeHistoryRecord::take(std::move(stored), wanted);
  keep(outcome, whole);
  if (!wanted() || whole.isFailed()) co_return outcome;
  HistoryRecord &loaded = whole.value;
  LoadOutcome::Loaded taken;
  taken.written = loaded.lists;
  // The sequence starts from the whole record's mark and is raised by a later record of changes.
  outcome.sequence = loaded.marks.sequence;

  // The changes an earlier run kept aside of "conv_all".
  RecordRead<RecentChangesRecord::Stored> recent = co_await RecentChangesRecord::read(wanted);
  keep(outcome, recent);
  if (!wanted() || recent.isFailed()) co_return outcome;
  outcome.recentStored = recent.value.stored;
  if (const std::optional<RecentChanges::Record> &changes = recent.value.record) {
    outcome.sequence = std::max(outcome.sequence, changes->sequence);
    // Written before the whole record: taken in already (its removal failed).
    // Two records of an earlier version: the record of changes is the later.
    const bool later = changes->sequence > loaded.marks.sequence || (changes->sequence == 0 && loaded.marks.sequence == 0);
    if (later) taken.recentApplied = RecentChanges::applyTo(loaded.lists, *changes);
    else outcome.recentOutdated = true;
  }

  // The run records "conv_all" does not mark as merged yet join it.
  if (!start.runIndex) co_return outcome;
  // The whole record's run marks are passed along so that runs it already merged are not added
  // again.
  RecordRead<ConversationLists> runs = co_await RunRecords::read(*start.runIndex, start.runKey, loaded.marks.runs, wanted);
  keep(outcome, runs);
  if (!wanted() || runs.isFailed()) co_return outcome;
  loaded.lists.prependMissing(runs.value);
  StoppedReplies::markEmpty(loaded.lists);

  taken.lists = std::move(loaded.lists);
  taken.carried = std::move(loaded.carried);
  taken.marks = std::move(loaded.marks);
  // The index that was merged goes with the lists, so the store can later mark those records and
  // remove them.
  taken.mergedRuns = *start.runIndex;
  outcome.loaded = std::move(taken);
  co_return outcome;
}

} // namespace orvel
