#pragma once
// A stored conversations record as the conversation store takes it: the
// lists of the model types this build knows, the members it cannot take
// (a later version's model types, members of their own), which it writes
// back as they were, the marks of the records already merged into it, and
// whether anything was left out while reading.
//
// The history's records, one rule for all: nothing the user saw is lost or
// comes back, whatever record fails.
// A record that does not decode or reads only in part (a conversation that
// does not read, a known type's member that is no list, a type stored twice)
// is copied unchanged to "<key>_unreadable_<UTC time>" before anything
// replaces it (never deleted; one notice names it: the store keeps `KeptAside`
// values, the words are the shell's `keptAsideNotice`); a value that can never
// be read (`DamagedValueException`: a sealed file missing, cut or failing its
// tag, its data key gone; `ReadResult::lasting`) is moved aside by the
// backend's `keepAside` and not retried; a read that fails otherwise is
// retried and the record is never written over meanwhile. Every write of
// "conv_all" and "conv_recent" carries a sequence number (one counter over
// both, continued from what the start read), so which copy is newer follows
// the order of the writes, never the wall clock.
//
// Each record, when it is written and read, and what a failure does:
//
// "conv_all".
//   Written: once the history has read (or found it absent): the debounced and
//     urgent saves, the quit when a whole write is quick; its "_merged" member
//     holds the write's `sequence`, the "conv_unsaved" records merged and the
//     legacy record imported
//   Read: at start (read ahead while the services start), decoded off the loop
//   On a failure: read fails: `historyUnavailable` (one notice with Retry),
//     read again on the `RetrySchedule`, the run goes to "conv_unsaved" (or,
//     when that fails to read too, to a run record); write fails: `SaveState`
//     failing, retried on the schedule, "conv_recent" first; members of unknown
//     model types are written back as read (`HistoryRecord::carried`)
//
// "conv_recent" (`RecentChanges`).
//   Written: what changed since the last whole write (changed conversations
//     whole, removed ones by id, its `sequence`): by every retry of a failed
//     whole write (the scheduled one and Retry alike), by a streaming reply at
//     most every 500 ms (twice the last write time when longer; marked
//     "[Stopped]"), by a reply's end at once (whole), and by the quit
//   Read: at start after "conv_all", taken in only when its sequence is later
//     than "conv_all"'s (then its copies win); two records of an earlier version
//     (no numbers): taken in, a stored copy newer by `lastModified` stays
//   On a failure: read fails: the history's read fails with it (retried;
//     nothing writes it meanwhile); cut or not JSON: kept aside; removal fails:
//     harmless, the whole write that took it in is later, so it is never taken
//     in again, and goes with the next whole write
//
// "conv_unsaved".
//   Written: the run's conversations while "conv_all" cannot be read (once an
//     earlier run's record there has been read, or kept aside), named by its own
//     "record" member
//   Read: at start before "conv_all", and on a schedule while it fails
//   On a failure: read fails: the run goes to a run record of its own; merged:
//     written into "conv_all" with its mark, then removed, retried until it is;
//     a removal that failed never merges it twice, so a conversation deleted
//     since stays deleted
//
// "conv_run_<UTC start>" and its index "conv_runs".
//   Written: the run's conversations while neither "conv_all" nor
//     "conv_unsaved" reads: the run's key is listed in "conv_runs" (a JSON array
//     of keys) before anything is written to it, and once begun the run writes
//     only there until "conv_all" reads
//   Read: "conv_runs" at start before "conv_all"; each listed record once
//     "conv_all" has read, skipping those its "_merged" member lists under
//     "conv_runs"
//   On a failure: index read fails: the run is not kept (`historyKeepsRun`,
//     and the notice says so), and the history waits for it (retried); a
//     record's read fails: the history waits for it; cut, not JSON or never to
//     be read (either): kept aside; merged: every listed key is marked in the
//     write that merges it, then the records and the index go, retried until
//     they have; a record still stored stays marked, so it is never merged twice
//
// legacy record.
//   Written: never (an earlier version's)
//   Read: once the history has loaded
//   On a failure: imported into "conv_all" marked by the hash of its text,
//     then removed; a failed removal only leaves the removal to do
//
// "_wal_pending".
//   Written: never (an earlier version's)
//   Read: at start, before anything else (`checkAndRecoverWal`)
//   On a failure: replayed at most once: its hash goes to "_wal_replayed"
//     before the replay, so a record whose removal failed is only removed at the
//     next start; malformed or unreadable: discarded
#include "models/conversations_record.h"
#include "providers/conversation_saver.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvel {

// The records merged into "conv_all", written in the same record as the
// merge: a record whose removal failed is recognised at the next start and
// never merged (nor imported) twice. A "conv_unsaved" record names itself
// (record); one without a name is known by the hash of its text, as the
// legacy record is. The write's sequence number orders it against the
// record of changes: which is newer is never read off the wall clock.
struct HistoryMarks {
  static constexpr const char *kMember = "_merged";

  QStringList unsaved;  // the "conv_unsaved" records merged in
  QStringList runs;     // the run records merged in, by key
  QString legacy;       // the legacy record imported
  QString record;       // this record's own name
  quint64 sequence = 0; // of the write (0: written by an earlier version)

  bool isEmpty() const { return unsaved.isEmpty() && runs.isEmpty() && legacy.isEmpty() && record.isEmpty() && sequence == 0; }
  // The member written after the lists; none when there is nothing to mark.
  std::optional<ConversationsRecord::Member> member() const;
  // Read from the member's stored text; unknown or malformed parts are empty.
  static HistoryMarks of(const QString &valueText);
};

struct HistoryRecord {
  ConversationSaver::Lists lists; // by known type, in stored order; empty lists left out
  ConversationsRecord::Members carried;
  HistoryMarks marks;
  // Something was left out or would be replaced: a conversation that did
  // not read, a known type's member that is no list, a type stored twice.
  bool partly = false;

  static HistoryRecord of(ConversationsRecord::Entries entries);
  // Hex SHA-256 of a stored text, as the marks name records.
  static QString hashOf(const QString &text);
};

} // namespace orvel
