/*
 * Produces the admin API's Authorization header: a fixed owner value for the emulator, otherwise
 * an OAuth access token got by posting a JWT-bearer assertion, signed with the service-account
 * key, to the key's token URL. The token and its renewal time are shared under a mutex.
 * authorization serves the kept token until its renewal time, and otherwise fetches a new one.
 */
#include "admin_credentials.h"

#include <nlohmann/json.hpp>

#include "bounded_json.h"
#include "proxy_error.h"

namespace orvel::proxy {

namespace {
constexpr const char *kScope = "https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/identitytoolkit";
// A token is renewed this long before it expires, so none runs out in use.
constexpr auto kRenewalMargin = std::chrono::minutes(5);

ProxyError unavailable(const std::string &why) { return ProxyError::upstreamUnavailable(503, why); }
} // namespace

Task<std::string> AdminCredentials::authorization() {
  if (_emulator) co_return std::string("Bearer owner");
  if (!_key) throw unavailable("account functions are not configured on this server");
  {
    std::lock_guard lock(_mutex);
    // An empty token means none has been fetched yet.
    if (!_token.empty() && _clock.now() < _renewAt) co_return "Bearer " + _token;
  }
  // Callers arriving after the renewal time each fetch, and the token of the last answer to arrive
  // is kept.
  co_return "Bearer " + co_await fetchToken();
}

Task<std::string> AdminCredentials::fetchToken() {
  // The clock is read before the request, so the renewal time falls earlier by the request's
  // duration.
  const auto now = _clock.now();
  UpstreamRequest r;
  r.method = http::verb::post;
  r.url = _key->tokenUrl();
  r.target = r.url.path.empty() ? "/" : r.url.path;
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  // The assertion is base64url and dots: nothing in it needs escaping.
  r.body = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + _key->assertion(now, kScope);
  auto response = co_await _client.fetch(r, 64 * 1024);
  if (response.result_int() != 200) throw unavailable("the token service refused the service-account key");
  auto body = parseBoundedJson(response.body());
  if (body.is_discarded() || !body.is_object() || !body.contains("access_token") || !body["access_token"].is_string())
    throw unavailable("the token service sent an unreadable answer");
  const std::string token = body["access_token"].get<std::string>();
  // Without an integer expires_in, the token is taken to last an hour and is renewed after 55
  // minutes.
  long long lifetime = 3600;
  if (auto e = body.find("expires_in"); e != body.end() && e->is_number_integer()) lifetime = e->get<long long>();
  std::lock_guard lock(_mutex);
  _token = token;
  _renewAt = now + std::chrono::seconds(lifetime) - kRenewalMargin;
  co_return token;
}

} // namespace orvel::proxy
