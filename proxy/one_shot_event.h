// An event that coroutines on any executor can wait for and that any thread
// can fire once. Used to let concurrent requests share one piece of work.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "net.h"

namespace orvel::proxy {

class OneShotEvent {
public:
  // Returns at once when the event has fired. The waiter resumes on its own
  // executor, which must be a strand or single-threaded.
  Task<void> wait();
  void fire();
  bool fired() const;

private:
  mutable std::mutex _mutex;
  bool _fired = false;
  std::vector<std::shared_ptr<net::steady_timer>> _waiters;
};

} // namespace orvel::proxy
