#pragma once
// The one writer of the history's records: every write and removal of
// "conv_all", "conv_recent", "conv_unsaved", the run records and their index
// goes through its queue, in the order asked. A write of a key starts only
// once the one before it for that key has ended, so two never overlap and
// the last asked for lands last; one asked for while another of its key waits
// replaces it (the record ends with the latest). Writes of different keys
// run side by side, so a small record never waits behind a large one.
#include "services/storage/write_failure.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <set>

namespace orvel {

class HistoryWriter : public QObject {
  Q_OBJECT

public:
  struct Outcome {
    bool ok = false;
    std::optional<WriteFailure> failure; // a write the store failed
    qint64 millis = 0;                   // encoding included
    bool replaced = false;               // a later one took its place unrun
  };
  // Gives the text to write (it may encode off the event loop).
  using Encode = std::function<QCoro::Task<QString>()>;
  using Done = std::function<void(const Outcome &)>;

  explicit HistoryWriter(QObject *parent = nullptr) : QObject(parent) {}

  void write(QString key, Encode encode, Done done = {});
  void remove(QString key, Done done = {});
  // The same, completing with the outcome.
  QCoro::Task<Outcome> written(QString key, Encode encode);
  QCoro::Task<bool> removed(QString key);
  // Writes a text given whole.
  QCoro::Task<bool> put(QString key, QString text);

  bool isBusy() const { return !_running.empty() || !_waiting.empty(); }
  // A write of key runs or waits.
  bool isBusy(const QString &key) const;

signals:
  // Nothing runs or waits.
  void idle();

private:
  struct Job {
    QString key;
    Encode encode; // none: a removal
    Done done;
  };

  void _submit(Job job);
  void _startReady();
  QCoro::Task<void> _run(Job job);
  QCoro::Task<Outcome> _awaited(Job job);

  std::deque<Job> _waiting; // at most one per key, in the order asked
  std::set<QString> _running;
};

} // namespace orvel
