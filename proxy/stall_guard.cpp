/*
 * One watcher coroutine per guard shares State through a shared_ptr, so State outlives the guard.
 * The watcher wakes every checkEvery, calls onStall at most once when the step deadline or the
 * total bound has passed, and then cancels `finished` so that stop() can return.
 */
#include "stall_guard.h"

#include <algorithm>

namespace orvel::proxy {

StallGuard::StallGuard(net::any_io_executor executor, Duration checkEvery, std::function<void()> onStall)
    : _state(std::make_shared<State>(executor)) {
  _state->onStall = std::move(onStall);
  _state->checkEvery = checkEvery;
  // `finished` never expires on its own. Only the watcher's cancel wakes stop().
  _state->finished.expires_at(net::steady_timer::time_point::max());
  net::co_spawn(executor, watch(_state), net::detached);
}

StallGuard::~StallGuard() {
  // Normally stopped already; otherwise the check must not call into a
  // dead owner.
  _state->stopping = true;
  _state->onStall = nullptr;
  _state->timer.cancel();
}

Task<void> StallGuard::watch(std::shared_ptr<State> state) {
  while (!state->stopping) {
    state->timer.expires_after(state->checkEvery);
    co_await state->timer.async_wait(use_nothrow);
    if (state->stopping) break;
    // Whichever is earlier, the current step's deadline or the total bound, counts as the limit.
    if (std::chrono::steady_clock::now() >= std::min(state->deadline, state->overall)) {
      state->stalled = true;
      if (state->onStall) state->onStall();
      break;
    }
  }
  state->done = true;
  state->finished.cancel();
}

Task<void> StallGuard::stop() {
  _state->stopping = true;
  // The cancel wakes the watcher at once, so stop() need not wait a full checkEvery.
  _state->timer.cancel();
  while (!_state->done) co_await _state->finished.async_wait(use_nothrow);
}

} // namespace orvel::proxy
