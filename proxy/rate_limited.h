// 429 "rate_limited"; the answer carries Retry-After.
#pragma once

#include <string>

#include "paid_route.h"
#include "proxy_error.h"

namespace orvel::proxy {

class RateLimited : public ProxyError {
public:
  RateLimited(long long retryAfterSeconds, const std::string &why);
  long long retryAfter() const { return _retryAfter; }

  // The refusals of the paid-work bounds, `wait` in seconds (at least 1).
  static RateLimited userMinute(PaidRoute route, long long wait);
  static RateLimited userAtOnce(PaidRoute route);
  static RateLimited addressMinute(long long wait);
  static RateLimited addressAccounts(long long wait);

  // Seconds a refused caller is told to wait when only the bound on calls
  // at once stands in the way.
  static constexpr long long kBusyRetryAfter = 2;

private:
  long long _retryAfter;
};

} // namespace orvel::proxy
