// Who is calling: every request needs a valid Firebase ID token; an App Check
// token is verified when sent and, by policy, required.
#pragma once

#include <string>

#include "app_check_verifier.h"
#include "id_token_verifier.h"
#include "net.h"

namespace orvel::proxy {

struct Caller {
  std::string uid;
  std::string appId; // empty when no App Check token was sent
};

class AccessCheck {
public:
  AccessCheck(IdTokenVerifier &idTokens, AppCheckVerifier &appCheck, bool appCheckRequired)
      : _idTokens(idTokens), _appCheck(appCheck), _appCheckRequired(appCheckRequired) {}

  // Throws ProxyError 401 "unauthenticated" / 403 "app_check_failed".
  Task<Caller> check(const http::fields &headers);

private:
  IdTokenVerifier &_idTokens;
  AppCheckVerifier &_appCheck;
  bool _appCheckRequired;
};

} // namespace orvel::proxy
