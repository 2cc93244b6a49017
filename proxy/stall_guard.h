// Time limits for long-lived exchanges at the cost of a time stamp per step:
// begin(limit) before an awaited operation, end() after it. One coarse timer
// per guard checks the step in progress and calls `onStall` once when it has
// run past its limit. Per-operation timers would cost timer-queue work on
// every event of every stream.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "net.h"

namespace orvel::proxy {

class StallGuard {
public:
  using Duration = std::chrono::steady_clock::duration;

  // A stall is seen within `checkEvery` after its limit passed.
  StallGuard(net::any_io_executor executor, Duration checkEvery, std::function<void()> onStall);
  ~StallGuard();
  StallGuard(const StallGuard &) = delete;
  StallGuard &operator=(const StallGuard &) = delete;

  void begin(Duration limit) { _state->deadline = std::chrono::steady_clock::now() + limit; }
  // A bound on the whole guarded exchange, whatever its steps.
  void limitTotal(Duration limit) { _state->overall = std::chrono::steady_clock::now() + limit; }
  void end() { _state->deadline = std::chrono::steady_clock::time_point::max(); }
  bool stalled() const { return _state->stalled; }

  // Ends the checks; must be awaited before the guarded objects go away.
  Task<void> stop();

private:
  struct State {
    State(net::any_io_executor ex) : timer(ex), finished(ex) {}
    net::steady_timer timer;
    net::steady_timer finished;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point overall = std::chrono::steady_clock::time_point::max();
    std::function<void()> onStall;
    Duration checkEvery{};
    bool stopping = false;
    bool done = false;
    bool stalled = false;
  };
  static Task<void> watch(std::shared_ptr<State> state);

  std::shared_ptr<State> _state;
};

} // namespace orvel::proxy
