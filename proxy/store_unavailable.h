// The shared store did not answer in time (or is not connected): paid work
// is refused with 503 "server_busy" and Retry-After rather than let through
// uncounted.
#pragma once

#include "proxy_error.h"

namespace orvel::proxy {

class StoreUnavailable : public ProxyError {
public:
  StoreUnavailable() : ProxyError(503, "server_busy", "server_busy: the server cannot take paid work just now") {}
  static constexpr long long kRetryAfter = 5;
};

} // namespace orvel::proxy
