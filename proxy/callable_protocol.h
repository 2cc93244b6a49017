// The callable-functions wire form: the request body is {"data": ...}; the
// answer is {"result": ...} with status 200, or {"error": {"status",
// "message"}} with the HTTP status that the status name stands for.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_scan.h"
#include "proxy_error.h"

namespace orvel::proxy {

// The request's "data". Throws ProxyError 400 unless the content type is
// application/json and the body a JSON object with a "data" member, within
// `limits`.
nlohmann::json callableData(std::string_view contentType, std::string_view body, const JsonLimits &limits);

std::string callableResultBody(const nlohmann::ordered_json &result);
std::string callableErrorBody(const ProxyError &error);
// "UNAUTHENTICATED" for 401, "INVALID_ARGUMENT" for 400, ...
std::string callableStatusName(unsigned httpStatus);

} // namespace orvel::proxy
