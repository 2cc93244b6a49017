#pragma once
// Puts the operations of a store in line per key: an operation on a key
// starts when every earlier one on that key has finished, and an operation on
// all keys starts when every earlier operation has finished (and delays every
// later one). Operations on different keys overlap. Waiters resume from the
// event loop, never inline.
#include <QCoro/QCoroTask>
#include <QString>

#include <map>
#include <memory>

namespace orvel {

class KeySequencer {
public:
  // Held for the length of an operation; the next in line starts when the
  // last copy goes.
  class Turn {
  public:
    Turn() = default;
    explicit Turn(std::shared_ptr<void> hold) : _hold(std::move(hold)) {}

  private:
    std::shared_ptr<void> _hold;
  };

  KeySequencer();
  ~KeySequencer();
  KeySequencer(const KeySequencer &) = delete;
  KeySequencer &operator=(const KeySequencer &) = delete;

  // The place in line is taken at the call, before the first suspension.
  QCoro::Task<Turn> forKey(QString key);
  QCoro::Task<Turn> forAll();

private:
  class Latch;

  std::map<QString, std::shared_ptr<Latch>> _lastByKey;
  std::shared_ptr<Latch> _lastForAll;
};

} // namespace orvel
