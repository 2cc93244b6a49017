/*
 * Reads the data of a callable request and builds its result and error bodies. callableData checks
 * the media type and reads the body's top-level members within the limits. It then parses only the
 * "data" member into a tree. The builders wrap a value under "result", or a status name and
 * message under "error".
 */
#include "callable_protocol.h"

#include <cctype>

#include "bounded_json.h"

namespace orvel::proxy {

namespace {

bool isJsonMediaType(std::string_view contentType) {
  // Parameters after ';' and the blanks around the type are dropped, and the rest is compared
  // without regard to case, so "Application/JSON; charset=utf-8" passes.
  auto type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view kJson = "application/json";
  if (type.size() != kJson.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != kJson[i]) return false;
  return true;
}

} // namespace

nlohmann::json callableData(std::string_view contentType, std::string_view body, const JsonLimits &limits) {
  if (!isJsonMediaType(contentType)) throw ProxyError::badRequest("the content type must be application/json");
  const ProxyError notCallable = ProxyError::badRequest("the body must be a JSON object with \"data\"");
  const JsonMembers members = JsonMembers::read(body, limits);
  // A body that is not JSON, or not an object, gets the callable-form message; faults from the
  // bounds keep their own messages.
  switch (members.fault()) {
  case JsonFault::none: break;
  case JsonFault::syntax:
  case JsonFault::notObject: throw notCallable;
  default: throw refusedBody(members.fault(), limits);
  }
  const JsonMember *data = members.find("data");
  if (!data) throw notCallable;
  JsonFault fault;
  // The member's text is parsed a second time, within the same limits, into the tree that the
  // functions read.
  nlohmann::json tree = parseJsonTree(data->value, limits, fault);
  if (fault != JsonFault::none) throw refusedBody(fault, limits);
  return tree;
}

std::string callableResultBody(const nlohmann::ordered_json &result) {
  nlohmann::ordered_json j;
  j["result"] = result;
  // The replace handler writes U+FFFD for invalid UTF-8 in strings instead of letting dump throw.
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
  // For example, 422 gives FAILED_PRECONDITION, while 500 or any status below 400 gives INTERNAL.
  default: return httpStatus >= 400 && httpStatus < 500 ? "FAILED_PRECONDITION" : "INTERNAL";
  }
}

std::string callableErrorBody(const ProxyError &error) {
  nlohmann::ordered_json j;
  j["error"]["status"] = callableStatusName(error.status());
  j["error"]["message"] = error.what();
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace orvel::proxy
