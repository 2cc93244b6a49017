// How many account-function calls one user, and one client address, may
// make in any 60 seconds: each call may cost the account service a look-up
// and a write, and none of them is paid for by the caller. A refused call
// counts nowhere.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "incremental_sweep.h"

namespace orvel::proxy {

class AccountCallLimiter {
public:
  static constexpr std::chrono::seconds kWindow{60};

  AccountCallLimiter(const Clock &clock, unsigned perUser, unsigned perClient)
      : _clock(clock), _perUser(perUser), _perClient(perClient) {}

  // Counts one call of `uid` from `client` (empty: unknown); throws
  // RateLimited when either is at its bound, and counts nothing then.
  void admit(const std::string &uid, const std::string &client);

  SweepStep prune(std::size_t batch);
  std::size_t entries() const;

private:
  // Seconds until `calls` allows one more under `limit`; 0 now.
  long long wait(std::vector<Clock::TimePoint> &calls, unsigned limit, Clock::TimePoint now) const;

  const Clock &_clock;
  unsigned _perUser;
  unsigned _perClient;
  mutable std::mutex _mutex;
  // "user\n" + uid and "client\n" + address: the starts of the last minute,
  // oldest first, at most the bound's number (a deque's first block alone
  // would cost half a kilobyte a user).
  std::map<std::string, std::vector<Clock::TimePoint>> _calls;
  IncrementalSweep _sweep;
};

} // namespace orvel::proxy
