#pragma once
// A one-shot gate that any number of coroutines can wait on; opening it
// resumes them from the event loop, never inline.
#include "core/event_loop.h"

#include <coroutine>
#include <memory>
#include <vector>

namespace orvel {

class FirebaseAuthLatch {
public:
  class Wait {
  public:
    explicit Wait(std::shared_ptr<FirebaseAuthLatch> latch) : _latch(std::move(latch)) {}
    bool await_ready() const noexcept { return _latch->_open; }
    void await_suspend(std::coroutine_handle<> handle) { _latch->_waiters.push_back(handle); }
    void await_resume() const noexcept {}

  private:
    std::shared_ptr<FirebaseAuthLatch> _latch;
  };

  bool isOpen() const { return _open; }
  void open() {
    if (_open) return;
    _open = true;
    for (auto handle : std::exchange(_waiters, {})) postToEventLoop([handle]() { handle.resume(); });
  }

private:
  bool _open = false;
  std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace orvel
