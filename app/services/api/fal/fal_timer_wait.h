#pragma once
// Suspends a coroutine for a delay on given Timers (virtual in tests).
#include "core/timers.h"

#include <chrono>
#include <coroutine>

namespace orvel {

class FalTimerWait {
public:
  FalTimerWait(Timers &timers, std::chrono::milliseconds delay) : _timers(timers), _delay(delay) {}
  bool await_ready() const noexcept { return _delay.count() <= 0; }
  void await_suspend(std::coroutine_handle<> handle) { _timers.start(_delay, [handle]() { handle.resume(); }); }
  void await_resume() const noexcept {}

private:
  Timers &_timers;
  std::chrono::milliseconds _delay;
};

} // namespace orvel
