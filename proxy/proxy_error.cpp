/*
 * Builds the proxy's error values. Each factory pairs an HTTP status with a fixed code string and,
 * except notFound, a message that starts with that code; body() renders the code and message as
 * one compact JSON object for the client.
 */
#include "proxy_error.h"

namespace orvel::proxy {

std::string ProxyError::body() const {
  nlohmann::ordered_json j;
  j["error"]["code"] = _code;
  j["error"]["message"] = what();
  // Compact output (indent -1). Invalid UTF-8 in the message is replaced instead of making dump
  // throw, so building an error answer cannot itself fail.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ProxyError ProxyError::unauthenticated(const std::string &why) {
  return ProxyError(401, "unauthenticated", "unauthenticated: " + why);
}

ProxyError ProxyError::appCheckFailed(const std::string &why) {
  return ProxyError(403, "app_check_failed", "app_check_failed: " + why);
}

ProxyError ProxyError::badRequest(const std::string &why) {
  return ProxyError(400, "invalid_request", "invalid_request: " + why);
}

ProxyError ProxyError::notFound(const std::string &why) { return ProxyError(404, "not_found", why); }

ProxyError ProxyError::modelNotAllowed(const std::string &model) {
  // The model name is the client's own choice, so it is kept short.
  return ProxyError(403, "model_not_allowed", "model not allowed: " + model.substr(0, 100));
}

ProxyError ProxyError::upstreamUnavailable(unsigned status, const std::string &why) {
  return ProxyError(status, "upstream_unavailable", "upstream_unavailable: " + why);
}

} // namespace orvel::proxy
