#include "callable_protocol.h"

namespace orvel::proxy {

nlohmann::json callableData(const std::string &body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw ProxyError::badRequest("the body must be a JSON object with \"data\"");
  auto data = j.find("data");
  if (data == j.end()) return nullptr;
  return *data;
}

std::string callableResultBody(const nlohmann::ordered_json &result) {
  nlohmann::ordered_json j;
  j["result"] = result;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string callableStatusName(unsigned httpStatus) {
  switch (httpStatus) {
  case 400: return "INVALID_ARGUMENT";
  case 401: return "UNAUTHENTICATED";
  case 403: return "PERMISSION_DENIED";
  case 404: return "NOT_FOUND";
  case 409: return "ABORTED";
  case 413: return "INVALID_ARGUMENT";
  case 429: return "RESOURCE_EXHAUSTED";
  case 501: return "UNIMPLEMENTED";
  case 502:
  case 503: return "UNAVAILABLE";
  case 504: return "DEADLINE_EXCEEDED";
  default: return httpStatus >= 400 && httpStatus < 500 ? "FAILED_PRECONDITION" : "INTERNAL";
  }
}

std::string callableErrorBody(const ProxyError &error) {
  nlohmann::ordered_json j;
  j["error"]["status"] = callableStatusName(error.status());
  j["error"]["message"] = error.what();
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvel::proxy
