/*
 * Verifies Firebase ID tokens. The JWT is parsed and its algorithm checked: RS256, or the unsigned
 * "none" only with the emulator. For RS256, the signature is checked with the key its kid names in
 * the current key set. The audience, issuer, times and subject are checked for every accepted
 * algorithm. Each failure throws an unauthenticated ProxyError naming the reason.
 */
#include "id_token_verifier.h"

#include "jwt.h"
#include "proxy_error.h"

namespace orvel::proxy {

namespace {
// Google's and our clocks may differ a little; a token minted a moment ago
// must not look issued in the future.
constexpr long kIssuedAtLeeway = 60;
} // namespace

std::string checkTimes(const nlohmann::json &payload, Clock::TimePoint now) {
  // Whole seconds since the epoch; exp and iat are compared as doubles, so fractional claims work
  // as well.
  const long long t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto exp = payload.find("exp");
  auto iat = payload.find("iat");
  if (exp == payload.end() || !exp->is_number()) return "token has no expiry time";
  if (iat == payload.end() || !iat->is_number()) return "token has no issue time";
  // A token expiring exactly now is refused: exp 1000 at now 1000 fails.
  if (exp->get<double>() <= static_cast<double>(t)) return "token has expired";
  // With the 60 s leeway, now 1000 accepts iat 1060 and refuses 1061.
  if (iat->get<double>() > static_cast<double>(t + kIssuedAtLeeway)) return "token is issued in the future";
  return {};
}

IdTokenVerifier::IdTokenVerifier(std::string projectId, bool emulator, KeySetCache &keys, const Clock &clock)
    : _projectId(std::move(projectId)), _emulator(emulator), _keys(keys), _clock(clock) {}

Task<std::string> IdTokenVerifier::verify(std::string_view token) {
  auto jwt = Jwt::parse(token);
  if (!jwt) throw ProxyError::unauthenticated("malformed ID token");

  const std::string alg = jwt->alg();
  if (alg == "none" && _emulator) {
    // Emulator tokens carry no signature; the claims are checked all the same.
  } else if (alg != "RS256") {
    throw ProxyError::unauthenticated("ID token has an unsupported algorithm");
  } else {
    const std::string kid = jwt->kid();
    if (kid.empty()) throw ProxyError::unauthenticated("ID token has no key id");
    auto keys = co_await _keys.current();
    auto key = keys->find(kid);
    if (!key) throw ProxyError::unauthenticated("ID token is signed by an unknown key");
    if (!jwt->verifyRs256(key.get())) throw ProxyError::unauthenticated("ID token signature is invalid");
  }

  const auto &p = jwt->payload;
  // value() gives null for a missing aud, which never equals the project id; a non-string aud
  // fails too.
  if (p.value("aud", nlohmann::json()) != _projectId) throw ProxyError::unauthenticated("ID token has the wrong audience");
  if (p.value("iss", nlohmann::json()) != "https://securetoken.google.com/" + _projectId)
    throw ProxyError::unauthenticated("ID token has the wrong issuer");
  if (auto why = checkTimes(p, _clock.now()); !why.empty()) throw ProxyError::unauthenticated("ID " + why);
  auto sub = p.find("sub");
  // The subject must be a non-empty string of at most 128 bytes.
  if (sub == p.end() || !sub->is_string() || sub->get<std::string>().empty() || sub->get<std::string>().size() > 128)
    throw ProxyError::unauthenticated("ID token has no valid subject");
  co_return sub->get<std::string>();
}

} // namespace orvel::proxy
