/*
 * Authenticates a request from its headers. It needs a "Bearer " prefix, matched
 * case-insensitively, followed by a non-empty token, which is verified for the uid. The App Check
 * token is verified only when sent.
 */
#include "access_check.h"

#include <boost/algorithm/string/predicate.hpp>

#include "proxy_error.h"

namespace orvel::proxy {

Task<Caller> AccessCheck::check(const http::fields &headers) {
  std::string_view authorization = headers[http::field::authorization];
  if (!boost::algorithm::istarts_with(authorization, "Bearer ")) throw ProxyError::unauthenticated("missing ID token");
  // 7 is the length of "Bearer "; spaces around the token are trimmed, so "bearer  abc " yields
  // "abc".
  std::string_view token = authorization.substr(7);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  if (token.empty()) throw ProxyError::unauthenticated("missing ID token");

  Caller caller;
  caller.uid = co_await _idTokens.verify(token);

  std::string_view appCheck = headers["X-Firebase-AppCheck"];
  // Without the header, and when it is not required, the caller is accepted with an empty appId.
  if (appCheck.empty()) {
    if (_appCheckRequired) throw ProxyError::appCheckFailed("missing App Check token");
  } else {
    caller.appId = co_await _appCheck.verify(appCheck);
  }
  co_return caller;
}

} // namespace orvel::proxy
