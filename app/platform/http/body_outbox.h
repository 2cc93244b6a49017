#pragma once
// Where a connection thread leaves the body it read for the event loop to
// take: one hand-over is announced at a time, and the taker gets all that
// came since. Past its limit the connection stops reading until the next
// take, so a reader that falls behind holds the sender back.
#include <QByteArray>
#include <QList>

#include <mutex>
#include <utility>

namespace orvel {

class BodyOutbox {
public:
  explicit BodyOutbox(qint64 limit) : _limit(limit) {}

  // Connection side. True when the taker should be told (no hand-over
  // announced yet); afterwards isFull() says whether to stop reading.
  bool put(QByteArray piece) {
    std::lock_guard lock(_mutex);
    _held += piece.size();
    _pieces.append(std::move(piece));
    if (_held >= _limit) _paused = true;
    return !std::exchange(_announced, true);
  }
  bool isFull() const {
    std::lock_guard lock(_mutex);
    return _paused;
  }

  struct Taken {
    QList<QByteArray> pieces;
    bool wasFull = false; // the connection waits to be told to read again
  };
  // Event loop side.
  Taken take() {
    std::lock_guard lock(_mutex);
    Taken taken{std::exchange(_pieces, {}), std::exchange(_paused, false)};
    _held = 0;
    _announced = false;
    return taken;
  }

private:
  mutable std::mutex _mutex;
  const qint64 _limit;
  QList<QByteArray> _pieces;
  qint64 _held = 0;
  bool _announced = false;
  bool _paused = false;
};

} // namespace orvel
