/*
 * Verifies an App Check token and returns its subject as the app id. The JWT is parsed, must be
 * RS256 with a key id found in the current key set, and must pass its signature check before any
 * claim is read. The issuer must name the project number, the audience array must hold the project
 * by number or by id, the times must pass checkTimes, and the subject must be non-empty text.
 */
#include "app_check_verifier.h"

#include "id_token_verifier.h"
#include "jwt.h"
#include "proxy_error.h"

namespace orvel::proxy {

AppCheckVerifier::AppCheckVerifier(std::string projectId, std::string projectNumber, KeySetCache &keys, const Clock &clock)
    : _projectId(std::move(projectId)), _projectNumber(std::move(projectNumber)), _keys(keys), _clock(clock) {}

Task<std::string> AppCheckVerifier::verify(std::string_view token) {
  auto jwt = Jwt::parse(token);
  if (!jwt) throw ProxyError::appCheckFailed("malformed App Check token");
  if (jwt->alg() != "RS256") throw ProxyError::appCheckFailed("App Check token has an unsupported algorithm");
  const std::string kid = jwt->kid();
  if (kid.empty()) throw ProxyError::appCheckFailed("App Check token has no key id");
  auto keys = co_await _keys.current();
  auto key = keys->find(kid);
  if (!key) throw ProxyError::appCheckFailed("App Check token is signed by an unknown key");
  if (!jwt->verifyRs256(key.get())) throw ProxyError::appCheckFailed("App Check token signature is invalid");

  const auto &p = jwt->payload;
  // value gives null for a missing iss, which never equals the expected issuer.
  if (p.value("iss", nlohmann::json()) != "https://firebaseappcheck.googleapis.com/" + _projectNumber)
    throw ProxyError::appCheckFailed("App Check token has the wrong issuer");
  bool audienceOk = false;
  // Only an array audience is accepted; a single string fails.
  if (auto aud = p.find("aud"); aud != p.end() && aud->is_array()) {
    for (const auto &a : *aud)
      if (a == "projects/" + _projectNumber || a == "projects/" + _projectId) audienceOk = true;
  }
  if (!audienceOk) throw ProxyError::appCheckFailed("App Check token has the wrong audience");
  if (auto why = checkTimes(p, _clock.now()); !why.empty()) throw ProxyError::appCheckFailed("App Check " + why);
  auto sub = p.find("sub");
  if (sub == p.end() || !sub->is_string() || sub->get<std::string>().empty())
    throw ProxyError::appCheckFailed("App Check token has no subject");
  co_return sub->get<std::string>();
}

} // namespace orvel::proxy
