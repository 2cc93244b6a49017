// The callable-functions wire form: the request body is {"data": ...}; the
// answer is {"result": ...} with status 200, or {"error": {"status",
// "message"}} with the HTTP status that the status name stands for.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "proxy_error.h"

namespace orvel::proxy {

// The request's "data" (null when absent or null). Throws ProxyError 400
// when the body is not a JSON object.
nlohmann::json callableData(const std::string &body);

std::string callableResultBody(const nlohmann::ordered_json &result);
std::string callableErrorBody(const ProxyError &error);
// "UNAUTHENTICATED" for 401, "INVALID_ARGUMENT" for 400, ...
std::string callableStatusName(unsigned httpStatus);

}  // namespace orvel::proxy
