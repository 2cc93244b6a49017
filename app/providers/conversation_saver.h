#pragma once
// Writes a conversations record without blocking the event loop: the
// caller hands a snapshot (cheap: the lists share their data), the text is
// encoded on a worker thread, and the history's one writer (HistoryWriter)
// stores it after the record's write before it; a snapshot that arrives while
// one waits takes its place, so the stored record always ends with the latest
// state. It remembers the snapshot of its last successful write (what the
// store holds now) and why the last write failed.
#include "models/conversation_lists.h"
#include "models/conversation.h"
#include "models/conversations_record.h"
#include "providers/history_writer.h"
#include "providers/save_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThreadPool>

#include <optional>
#include <utility>
#include <vector>

namespace orvel {

class ConversationSaver : public QObject {
  Q_OBJECT
public:
  using Lists = ConversationLists;

  // Writes through writer, which outlives it while it is busy.
  explicit ConversationSaver(HistoryWriter &writer, QObject *parent = nullptr);
  // Waits for an encode that still runs (its result is dropped).
  ~ConversationSaver() override;

  // The key written (default "conv_all").
  void setKey(QString key) { _key = std::move(key); }

  // Starts writing this snapshot (after a write already running); extra
  // members are written after the lists, as given.
  void save(Lists snapshot, ConversationsRecord::Members extra = {});
  // Completes when nothing is being encoded, written or waiting; true when
  // the last write succeeded (also when nothing was ever written).
  QCoro::Task<bool> flush();

  // Threads that encode (at least 1; the default leaves the event loop a core).
  void setEncodeThreads(int threads);

  bool isBusy() const { return _running; }
  int writeCount() const { return _writes; }
  // Why the last write failed (saved when it succeeded or none ran).
  const SaveState &state() const { return _state; }
  // What the store holds: the snapshot of the last successful write, or
  // the one given as read (the lists share their data with the caller's).
  const Lists &writtenLists() const { return _written; }
  void setWritten(Lists lists) { _written = std::move(lists); }
  // How long the last write took, encoding included (none before one ran).
  std::optional<qint64> lastWriteMillis() const { return _lastWriteMillis; }

signals:
  void idle();
  // After each write, with its outcome.
  void written(bool ok);

private:
  void _done(const HistoryWriter::Outcome &outcome, Lists snapshot);
  void _becomeIdle();
  static QCoro::Task<QString> _encode(QThreadPool *pool, Lists lists, ConversationsRecord::Members extra);

  HistoryWriter &_writer;

  // Encoding runs here: one core short of the machine and at low priority,
  // so the event loop keeps a core while a large record encodes. The encode
  // task itself takes one of these threads and fans out over the rest.
  QThreadPool _pool;
  QString _key;
  int _outstanding = 0; // its writes asked for and not yet ended
  bool _running = false;
  bool _lastOk = true;
  int _writes = 0;
  SaveState _state;
  Lists _written;
  std::optional<qint64> _lastWriteMillis;
};

} // namespace orvel
