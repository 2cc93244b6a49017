// JSON that a peer sent, read with a bound on nesting. Building, copying,
// dumping and comparing a value recurse once per level, so a body of a few
// hundred kilobytes of brackets would end the process. Every text from the
// network is read through here.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proxy_error.h"

namespace orvel::proxy {

// Far deeper than any real request or answer.
inline constexpr int kMaxJsonDepth = 256;

// The value, or a discarded value when the text is no JSON or nests deeper
// than kMaxJsonDepth (then `tooDeep`, when given, is set). Parsing stops at
// the first level too deep.
template <class JsonT = nlohmann::json>
JsonT parseBoundedJson(std::string_view text, bool *tooDeep = nullptr);

// The refusal of a request body that nests too deep: 400 "invalid_request".
ProxyError nestedTooDeep();

// A request body that must be a JSON object; ProxyError 400 otherwise.
nlohmann::ordered_json parseJsonObject(const std::string &body);

}  // namespace orvel::proxy
