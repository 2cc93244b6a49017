/*
 * Builds 429 errors that carry a retry delay; each factory words the reason and sets the seconds a
 * refused caller is told to wait.
 */
#include "rate_limited.h"

namespace orvel::proxy {

namespace {
// Singular only for exactly 1: 1 gives "try again in 1 second", 30 gives "try again in 30
// seconds".
std::string inSeconds(long long wait) { return "try again in " + std::to_string(wait) + (wait == 1 ? " second" : " seconds"); }
} // namespace

RateLimited::RateLimited(long long retryAfterSeconds, const std::string &why)
    : ProxyError(429, "rate_limited", "rate_limited: " + why), _retryAfter(retryAfterSeconds) {}

RateLimited RateLimited::userMinute(PaidRoute route, long long wait) {
  return RateLimited(wait, std::string("too many ") + paidRouteName(route) + "; " + inSeconds(wait));
}

RateLimited RateLimited::userAtOnce(PaidRoute route) {
  // No wait is known for a running request to end, so the fixed kBusyRetryAfter is used.
  return RateLimited(kBusyRetryAfter, std::string("too many ") + paidRouteName(route) + " at once; wait for one to finish");
}

RateLimited RateLimited::addressMinute(long long wait) {
  return RateLimited(wait, "too many paid requests from this network address; " + inSeconds(wait));
}

RateLimited RateLimited::addressAccounts(long long wait) {
  return RateLimited(wait, "too many accounts use this network address; " + inSeconds(wait));
}

} // namespace orvel::proxy
