/*
 * Chains latches so operations run in line. Each turn owns a latch that opens when the turn's last
 * copy is dropped. A new per-key turn waits on the latch of the previous turn for its key, or on
 * the last all-keys turn when the key has none. forAll waits on every latch in the map plus the
 * previous all-keys one, then clears the map so later per-key turns queue behind it.
 */
#include "platform/keychain/key_sequencer.h"

#include "core/event_loop.h"

#include <coroutine>
#include <vector>

namespace orvel {

// Opens once; its waiters resume from the event loop.
class KeySequencer::Latch {
public:
  class Wait {
  public:
    explicit Wait(std::shared_ptr<Latch> latch) : _latch(std::move(latch)) {}
    bool await_ready() const noexcept { return _latch->_open; }
    void await_suspend(std::coroutine_handle<> handle) { _latch->_waiters.push_back(handle); }
    void await_resume() const noexcept {}

  private:
    std::shared_ptr<Latch> _latch;
  };

  void open() {
    _open = true;
    // Resumes are posted rather than run inline, so the dropping turn's deleter finishes before
    // any waiter continues. Once _open is set, a new Wait is ready at once.
    for (auto handle : std::exchange(_waiters, {})) postToEventLoop([handle]() { handle.resume(); });
  }

private:
  bool _open = false;
  std::vector<std::coroutine_handle<>> _waiters;
};

KeySequencer::KeySequencer() = default;
KeySequencer::~KeySequencer() = default;

QCoro::Task<KeySequencer::Turn> KeySequencer::forKey(QString key) {
  auto mine = std::make_shared<Latch>();
  auto it = _lastByKey.find(key);
  const std::shared_ptr<Latch> before = it != _lastByKey.end() ? it->second : _lastForAll;
  _lastByKey[key] = mine;
  // Turns live inside operations that keep the sequencer's owner alive.
  Turn turn(std::shared_ptr<void>(nullptr, [this, key, mine](void *) {
    auto at = _lastByKey.find(key);
    // The entry is erased only if no later turn has replaced this latch; otherwise the map must
    // keep pointing at the newer one.
    if (at != _lastByKey.end() && at->second == mine) _lastByKey.erase(at);
    mine->open();
  }));
  if (before) co_await Latch::Wait(before);
  co_return turn;
}

QCoro::Task<KeySequencer::Turn> KeySequencer::forAll() {
  auto mine = std::make_shared<Latch>();
  std::vector<std::shared_ptr<Latch>> before;
  for (const auto &entry : _lastByKey) before.push_back(entry.second);
  if (_lastForAll) before.push_back(_lastForAll);
  _lastByKey.clear();
  _lastForAll = mine;
  Turn turn(std::shared_ptr<void>(nullptr, [this, mine](void *) {
    if (_lastForAll == mine) _lastForAll.reset();
    mine->open();
  }));
  for (const auto &latch : before) co_await Latch::Wait(latch);
  co_return turn;
}

} // namespace orvel
