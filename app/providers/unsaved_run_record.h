#pragma once
// "conv_unsaved": the conversations of a run whose history could not be
// read. Read at start before "conv_all" (and on a schedule while it fails);
// this run writes it only once an earlier run's record there has been read
// or kept aside, under a name of its own ("record" member), so that once
// merged "conv_all" marks it and a failed removal never merges it twice.
#include "models/conversation_lists.h"
#include "providers/conversation_saver.h"
#include "providers/history_record.h"
#include "providers/history_writer.h"
#include "providers/record_read.h"
#include "providers/retry_schedule.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <set>

namespace orvel {

class UnsavedRunRecord {
public:
  using Lists = ConversationLists;

  // An earlier run's record as read: its conversations and its name.
  struct Earlier {
    Lists lists;
    QString name;
    bool present = false; // something is stored under the key
  };

  // Writes through saver and removes through writer (which the store owns);
  // retries on timers.
  UnsavedRunRecord(HistoryWriter &writer, ConversationSaver *saver, Timers &timers);

  static QCoro::Task<RecordRead<Earlier>> read(StillWanted wanted);
  // Takes a read that did not fail: from here on this run may write it.
  void take(const RecordRead<Earlier> &read);

  bool isRead() const { return _read; }
  bool isPresent() const { return _present; }
  // This run has written its conversations there.
  bool holdsRun() const { return !_runName.isEmpty(); }
  // What the record may hold now, by name: the earlier run's, and this run's.
  const QStringList &names() const { return _names; }
  // The earlier run's conversations, merged into the lists.
  const std::set<QString> &earlierIds() const { return _earlierIds; }
  // "conv_all" marks it as merged already (its removal failed then).
  bool mergedInto(const HistoryMarks &marks) const;
  // It goes into the next write of "conv_all".
  void merging() { _present = true; }

  // Writes the run's conversations there; false when it may not yet.
  bool save(const Lists &lists);
  QCoro::Task<bool> flush() { return _saver->flush(); }
  // Once "conv_all" holds it: true when it is gone (then gone()).
  QCoro::Task<bool> remove();
  void gone();

  RetrySchedule &retry() { return _retry; }
  void cancel() { _retry.cancel(); }
  void reset();

private:
  HistoryWriter &_writer;
  ConversationSaver *_saver;
  RetrySchedule _retry;
  bool _read = false;
  bool _present = false;
  QStringList _names;
  QString _runName;
  std::set<QString> _earlierIds;
};

} // namespace orvel
