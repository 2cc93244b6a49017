#include "callable_protocol.h"

#include <cctype>

#include "bounded_json.h"

namespace orvel::proxy {

namespace {

bool isJsonMediaType(std::string_view contentType) {
  auto type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view kJson = "application/json";
  if (type.size() != kJson.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != kJson[i]) return false;
  return true;
}

}  // namespace

nlohmann::json callableData(std::string_view contentType, const std::string &body) {
  if (!isJsonMediaType(contentType)) throw ProxyError::badRequest("the content type must be application/json");
  bool tooDeep = false;
  auto j = parseBoundedJson(body, &tooDeep);
  if (tooDeep) throw nestedTooDeep();
  if (j.is_discarded() || !j.is_object()) throw ProxyError::badRequest("the body must be a JSON object with \"data\"");
  auto data = j.find("data");
  if (data == j.end()) throw ProxyError::badRequest("the body must be a JSON object with \"data\"");
  return std::move(*data);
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
