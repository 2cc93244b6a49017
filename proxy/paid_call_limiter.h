// How much paid work one user may start: per route, at most `perMinute`
// calls in any 60 seconds and `concurrent` at once. Counts are this
// instance's (docs/deployment.md says what several instances must share).
// Status polls and results are not paid work and never come here.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clock.h"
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
    PaidCallLimiter *_owner = nullptr;
    PaidRoute _route = PaidRoute::text;
    std::string _uid;
  };

  // Counts one call of `uid` on `route`; throws RateLimited when the user is
  // over either limit, and counts nothing then.
  Lease admit(PaidRoute route, const std::string &uid);

  // Seconds a refused caller is told to wait when only the concurrency
  // limit stands in the way.
  static constexpr long long kBusyRetryAfter = 2;

private:
  struct Usage {
    std::deque<Clock::TimePoint> recent;  // starts within the last minute, oldest first
    unsigned running = 0;
  };
  void release(PaidRoute route, const std::string &uid);
  void sweep(Clock::TimePoint now);

  const Clock &_clock;
  std::array<ProxyConfig::PaidCallLimit, 3> _limits;
  std::mutex _mutex;
  std::array<std::unordered_map<std::string, Usage>, 3> _usage;
  std::size_t _sweepAt = 1024;
};

}  // namespace orvel::proxy
