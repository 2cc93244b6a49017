/*
 * StreamCollector subscribes to the stream once, when it is built, and its three callbacks append
 * pieces, append error texts and mark completion in a StreamLog that the accessors read and
 * waitDone polls. The subscription stays open until cancel() or the collector's end.
 */
#pragma once
// Records what a text stream delivers, for the transport, provider and
// queue tests.
#include "core/errors.h"
#include "core/stream.h"
#include "support/async_helpers.h"

#include <QString>
#include <QStringList>

#include <memory>

#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace orvel::test {

struct StreamLog {
  QStringList pieces;
  QStringList errors;
  bool done = false;
  QString text() const { return pieces.join(QString()); }
  bool settled() const { return done; }
};

class StreamCollector {
public:
  explicit StreamCollector(const Stream<QString> &stream) : _log(std::make_shared<StreamLog>()) {
    // The callbacks capture this shared_ptr, not this, so a callback that runs after the collector
    // is gone still writes into a live log.
    auto log = _log;
    _subscription =
        stream.listen([log](const QString &p) { log->pieces.append(p); },
                      [log](std::exception_ptr e) { log->errors.append(errorText(e)); }, [log]() { log->done = true; });
  }
  StreamCollector(const StreamCollector &) = delete;
  StreamCollector &operator=(const StreamCollector &) = delete;

  const StreamLog &log() const { return *_log; }
  QStringList pieces() const { return _log->pieces; }
  QString text() const { return _log->text(); }
  QStringList errors() const { return _log->errors; }
  bool done() const { return _log->done; }
  // value(0) gives an empty QString when no error was recorded, instead of indexing an empty list.
  QString firstError() const { return _log->errors.value(0); }
  // False when the completion callback has not run within realMs; errors alone never set done.
  bool waitDone(int realMs = 10000) {
    auto log = _log;
    return waitUntil([log] { return log->done; }, realMs);
  }
  void cancel() { _subscription.cancel(); }

private:
  std::shared_ptr<StreamLog> _log;
  Subscription _subscription;
};

} // namespace orvel::test
