// How much paid work one user may start: per route, at most `perMinute`
// calls in any 60 seconds and `concurrent` at once. Counts are this
// instance's (docs/deployment.md says what several instances must share).
// Status polls and results are not paid work and never come here.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "incremental_sweep.h"
#include "proxy_config.h"
#include "proxy_error.h"

namespace orvel::proxy {

enum class PaidRoute { text, image, falSubmit };

// 429 "rate_limited"; the answer carries Retry-After.
class RateLimited : public ProxyError {
public:
  RateLimited(long long retryAfterSeconds, const std::string &why);
  long long retryAfter() const { return _retryAfter; }

private:
  long long _retryAfter;
};

class PaidCallLimiter {
public:
  PaidCallLimiter(const Clock &clock, const ProxyConfig &config);

private:
  struct Usage {
    // Starts within the last minute, oldest first (a deque's first block
    // alone would cost half a kilobyte a user).
    std::vector<Clock::TimePoint> recent;
    unsigned running = 0;
  };
  // Shared with the leases: a request frame may outlive the limiter when
  // the process stops.
  struct State {
    std::mutex mutex;
    std::array<std::map<std::string, Usage>, 3> usage;
    std::array<IncrementalSweep, 3> sweeps;
    void release(PaidRoute route, const std::string &uid);
  };

public:
  // One call in progress; its end frees the slot.
  class Lease {
  public:
    Lease() = default;
    Lease(Lease &&other) noexcept { *this = std::move(other); }
    Lease &operator=(Lease &&other) noexcept;
    ~Lease() { release(); }
    void release();

  private:
    friend class PaidCallLimiter;
    std::weak_ptr<State> _state;
    PaidRoute _route = PaidRoute::text;
    std::string _uid;
  };

  // Counts one call of `uid` on `route`; throws RateLimited when the user is
  // over either limit, and counts nothing then.
  Lease admit(PaidRoute route, const std::string &uid);

  // Seconds a refused caller is told to wait when only the concurrency
  // limit stands in the way.
  static constexpr long long kBusyRetryAfter = 2;

  // Erases users of `route` with no call running and none in the minute.
  SweepStep prune(PaidRoute route, std::size_t batch);
  std::size_t entries() const;

private:

  const Clock &_clock;
  std::array<ProxyConfig::PaidCallLimit, 3> _limits;
  std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace orvel::proxy
