// How much paid work one user and one client address may start, counted in
// this instance's memory: per user and route at most `perMinute` calls in
// any 60 seconds and `concurrent` at once; per address a number of paid
// calls in any 60 seconds and of accounts starting paid work in any hour.
// Status polls and results are not paid work and never come here.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clock.h"
#include "incremental_sweep.h"
#include "paid_lease.h"
#include "paid_route.h"
#include "proxy_config.h"
#include "rate_limited.h"

namespace orvel::proxy {

class PaidCallLimiter {
public:
  PaidCallLimiter(const Clock &clock, const ProxyConfig &config);

  // Counts one call of `uid` from `client` (empty: unknown) on `route`;
  // throws RateLimited when a bound stands in the way, and counts nothing
  // then. The lease's end frees the place.
  PaidLease admit(PaidRoute route, const std::string &uid, const std::string &client);
  // Forgets up to `batch` users or addresses whose windows have all ended;
  // a pass goes through the three routes' users, then the addresses.
  SweepStep prune(std::size_t batch);
  // Users and addresses held (for the memory figures and tests).
  std::size_t entries() const;

private:
  struct Usage {
    std::deque<Clock::TimePoint> recent; // starts within the last minute, oldest first
    unsigned running = 0;
  };
  struct AddressUsage {
    std::deque<Clock::TimePoint> recent;                        // paid calls within the last minute
    std::unordered_map<std::string, Clock::TimePoint> accounts; // uid -> last paid start
  };
  // Shared with the leases: a request frame may outlive the limiter when
  // the process stops.
  struct State {
    std::mutex mutex;
    // Ordered, so a prune resumes where its last batch stopped.
    std::array<std::map<std::string, Usage>, 3> usage;
    std::map<std::string, AddressUsage> addresses;
    std::array<IncrementalSweep, 4> sweeps;
    std::size_t sweeping = 0; // which table the pass is in
    void release(PaidRoute route, const std::string &uid);
  };

  // Throws when `client` may start no paid work for `uid` now.
  void checkAddress(AddressUsage &usage, const std::string &uid, Clock::TimePoint now) const;

  const Clock &_clock;
  std::array<ProxyConfig::PaidCallLimit, 3> _limits;
  unsigned _addressPerMinute;
  unsigned _accountsPerHour;
  std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace orvel::proxy
