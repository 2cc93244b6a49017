#pragma once
// The conversations changed since "conv_all" was last written, kept in a
// small record of their own ("conv_recent"): what a quit, a reply still
// streaming or a save that failed can store at once without re-sealing the
// whole history, which may take longer than the host waits or need room the
// disk does not have. Each write carries a sequence number shared with
// "conv_all"'s writes: the next start puts it over "conv_all" only when it was
// written after it (its conversations replace the stored ones with their ids;
// conversations removed since go), writes "conv_all" and only then removes
// it, so a record whose removal failed is never taken in twice.
//
// Its writes go through the history's one writer (HistoryWriter): after the
// record's write before it, and one asked for while another waits takes its
// place, so the record ends with the latest.
#include "models/conversation_lists.h"
#include "models/conversation.h"
#include "providers/history_writer.h"
#include "providers/save_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace orvel {

class RecentChanges : public QObject {
  Q_OBJECT

public:
  using Lists = ConversationLists;

  struct Record {
    Lists conversations;
    QStringList removed;  // ids
    quint64 sequence = 0; // of the write (0: written by an earlier version)
    bool isEmpty() const;
  };
  // A reply not yet in the lists: the last AI message of the conversation
  // with this id holds this text.
  struct Reply {
    QString conversationId;
    QString content;
  };

  // What differs from written to now: conversations added or changed (in
  // the lists' order) and the ids of those removed; with reply, that
  // conversation too, its last AI message holding the reply's text.
  static Record between(const Lists &written, const Lists &now, const std::optional<Reply> &reply = std::nullopt);
  // Puts the record over lists; true when anything changed. A record of an
  // earlier version (no sequence) leaves a stored conversation that is newer.
  static bool applyTo(Lists &lists, const Record &record);
  static QString encode(const Record &record);
  static std::optional<Record> decode(QStringView text);

  // Writes through writer, which outlives it while it is busy.
  explicit RecentChanges(HistoryWriter &writer, QObject *parent = nullptr);

  // Writes the record (an empty one removes it), after what already runs.
  void write(Record record);
  void remove();
  // Completes when nothing is being written or waiting; true when the last
  // write (or removal) succeeded.
  QCoro::Task<bool> flush();

  bool isBusy() const { return _running; }
  // A record of ours may be in the store (written, or found at start).
  bool mayBeStored() const { return _mayBeStored; }
  void setMayBeStored(bool stored) { _mayBeStored = stored; }
  // How long the last write took, encoding included (0 before one ran).
  qint64 lastWriteMillis() const { return _lastWriteMillis; }
  // Why the last write failed; saved after a success.
  const SaveState &state() const { return _state; }

signals:
  void idle();

private:
  static QCoro::Task<QString> _encode(QPointer<RecentChanges> self, Record record);
  void _done(const HistoryWriter::Outcome &outcome, bool removal);

  HistoryWriter &_writer;
  int _outstanding = 0; // its writes asked for and not yet ended
  bool _running = false;
  bool _lastOk = true;
  bool _mayBeStored = false;
  qint64 _lastWriteMillis = 0;
  SaveState _state;
};

} // namespace orvel
