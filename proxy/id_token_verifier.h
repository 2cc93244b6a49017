// Checks a Firebase ID token: RS256 against Google's published certificates,
// audience and issuer of the project, expiry and issue time, a subject.
// While the Auth emulator is in use, its unsigned tokens are accepted too,
// as the official admin SDKs do.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "key_set_cache.h"
#include "net.h"

namespace orvel::proxy {

class IdTokenVerifier {
public:
  IdTokenVerifier(std::string projectId, bool emulator, KeySetCache &keys, const Clock &clock);

  // The user's id (the token's subject). Throws ProxyError 401
  // "unauthenticated: ..." or, when the keys cannot be had, 503.
  Task<std::string> verify(std::string_view token);

private:
  std::string _projectId;
  bool _emulator;
  KeySetCache &_keys;
  const Clock &_clock;
};

// Shared claim checks of the two token kinds; the reason or empty when fine.
std::string checkTimes(const nlohmann::json &payload, Clock::TimePoint now);

} // namespace orvel::proxy
