#pragma once
// The run records: a run that can read neither "conv_all" nor
// "conv_unsaved" has nowhere to write without replacing a record that may
// still read, so it keeps its conversations under a key of its own
// ("conv_run_" + its UTC start), listed in the index "conv_runs" (a JSON
// array of keys) before anything is written to it. The start that reads
// "conv_all" merges every listed record, marks them in the write that merges
// them, then removes them and their listing.
#include "models/conversation_lists.h"
#include "providers/conversation_saver.h"
#include "providers/history_writer.h"
#include "providers/record_read.h"
#include "providers/retry_schedule.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>

namespace orvel {

class RunRecords {
public:
  using Lists = ConversationLists;

  // Writes this run's record through saver, the index and the removals
  // through writer (which the store owns).
  RunRecords(HistoryWriter &writer, ConversationSaver *saver, Timers &timers);

  // The keys listed; an index that can never be read, or is no list of run
  // record keys, is kept aside and read as empty.
  static QCoro::Task<RecordRead<QStringList>> readIndex(StillWanted wanted);
  // The conversations of the listed records but this run's own and those
  // merged (the later run's first); failed when one may read later.
  static QCoro::Task<RecordRead<Lists>> read(QStringList listed, QString own, QStringList merged, StillWanted wanted);

  // The index as this run knows it (none: not read yet).
  const std::optional<QStringList> &index() const { return _index; }
  void takeIndex(std::optional<QStringList> index) { _index = std::move(index); }
  const QString &runKey() const { return _runKey; }
  bool isListed() const { return _listed; }

  // Names this run's record and lists it in the index (reading the index
  // first when it has not); true once listed.
  QCoro::Task<RecordRead<bool>> list(StillWanted wanted);
  // Writes the run's conversations to its own record once listed.
  bool save(const Lists &lists);
  QCoro::Task<bool> flush() { return _saver->flush(); }
  // What a removal of the merged records left: the keys still stored, and
  // whether the index says so.
  struct Removal {
    QStringList left;
    bool listed = false;
    bool done() const { return listed && left.isEmpty(); }
  };
  // Once "conv_all" holds them: removes every listed record, then the index
  // (or lists those left); none when no longer wanted.
  QCoro::Task<std::optional<Removal>> removeMerged(StillWanted wanted);

  RetrySchedule &retry() { return _retry; }
  void cancel() { _retry.cancel(); }
  void reset();

private:
  HistoryWriter &_writer;
  ConversationSaver *_saver;
  RetrySchedule _retry;
  std::optional<QStringList> _index;
  QString _runKey;
  bool _listed = false;
};

} // namespace orvel
