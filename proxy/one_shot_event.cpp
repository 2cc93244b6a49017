#include "one_shot_event.h"

namespace orvel::proxy {

Task<void> OneShotEvent::wait() {
  auto executor = co_await net::this_coro::executor;
  auto timer = std::make_shared<net::steady_timer>(executor, net::steady_timer::time_point::max());
  {
    std::lock_guard lock(_mutex);
    if (_fired) co_return;
    _waiters.push_back(timer);
  }
  // fire() moves the expiry into the past on the timer's own executor, so
  // the wait ends whether it started before or after that.
  co_await timer->async_wait(use_nothrow);
}

void OneShotEvent::fire() {
  std::vector<std::shared_ptr<net::steady_timer>> waiters;
  {
    std::lock_guard lock(_mutex);
    _fired = true;
    waiters.swap(_waiters);
  }
  for (auto &t : waiters) net::post(t->get_executor(), [t] { t->expires_at(net::steady_timer::time_point::min()); });
}

bool OneShotEvent::fired() const {
  std::lock_guard lock(_mutex);
  return _fired;
}

} // namespace orvel::proxy
