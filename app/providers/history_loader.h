#pragma once
// Reads the history's records in their order and hands back what they
// give as values; it changes nothing of the store, which takes each value
// only while its epoch still holds (forget() and clear() end it), so a read
// begun before never lands after.
//
// First the records of earlier runs that could not write "conv_all"
// ("conv_unsaved", the run records' index), which the store takes at once:
// from there on this run may write them. Then "conv_all", the record of
// changes over it when written after it, and the listed run records.
#include "models/conversation_lists.h"
#include "models/conversations_record.h"
#include "providers/history_record.h"
#include "providers/kept_aside.h"
#include "providers/record_read.h"
#include "providers/unsaved_run_record.h"
#include "providers/whole_history_record.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>
#include <vector>

namespace orvel {

struct EarlierRecords {
  // "conv_unsaved" when it was read now (none: not asked for).
  std::optional<RecordRead<UnsavedRunRecord::Earlier>> unsaved;
  // The run records' index when it was read now (none: not asked for).
  std::optional<RecordRead<QStringList>> runIndex;
};

struct LoadOutcome {
  struct Loaded {
    // "conv_all" with the record of changes and the run records over it.
    ConversationLists lists;
    // What "conv_all" holds as stored.
    ConversationLists written;
    ConversationsRecord::Members carried;
    HistoryMarks marks;
    // The record of changes was taken in: "conv_all" is written at once.
    bool recentApplied = false;
    // Run records merged now: marked in the merge write, removed after it.
    QStringList mergedRuns;
  };

  std::vector<KeptAside> keptAside;
  // The highest write number read.
  quint64 sequence = 0;
  // A record of changes stays stored (written by this version).
  bool recentStored = false;
  // It was written before "conv_all", which holds it already: it goes.
  bool recentOutdated = false;
  // None: the history is unavailable (a record failed and may read later).
  std::optional<Loaded> loaded;
};

class HistoryLoader {
public:
  struct Start {
    // Read by the start already (none).
    std::optional<QCoro::Task<StoredConversations>> readAhead;
    // The run records' index (none: it failed to read) and this run's own.
    std::optional<QStringList> runIndex;
    QString runKey;
  };

  static QCoro::Task<EarlierRecords> readEarlier(bool readUnsaved, bool readIndex, StillWanted wanted);
  static QCoro::Task<LoadOutcome> read(Start start, StillWanted wanted);
};

} // namespace orvel
