// Checks an App Check token: RS256 against the App Check JWK set, issued for
// this project and naming it in its audience, not expired.
#pragma once

#include <string>
#include <string_view>

#include "clock.h"
#include "key_set_cache.h"
#include "net.h"

namespace orvel::proxy {

class AppCheckVerifier {
public:
  AppCheckVerifier(std::string projectId, std::string projectNumber, KeySetCache &keys, const Clock &clock);

  // The app id (the token's subject). Throws ProxyError 403
  // "app_check_failed: ..." or, when the keys cannot be had, 503.
  Task<std::string> verify(std::string_view token);

private:
  std::string _projectId;
  std::string _projectNumber;
  KeySetCache &_keys;
  const Clock &_clock;
};

} // namespace orvel::proxy
