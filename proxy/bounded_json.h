// JSON that a peer sent, read with bounds. Building, copying, dumping and
// comparing a tree recurse once per level, so a body of a few hundred
// kilobytes of brackets would end the process; a tree also costs tens of
// bytes per value. Request bodies are therefore read by one linear scan
// (json_scan.h) within JsonLimits: the routes read the members they check
// without a tree, and only callable data, which the account functions read
// whole, becomes one (of at most JsonLimits::maxValues values).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_members.h"
#include "proxy_error.h"

namespace orvel::proxy {

// The value, or a discarded value when the text is no JSON or passes the
// default JsonLimits: nests deeper than bounded_json::kMaxDepth (then
// `tooDeep`, when given, is set), an object of too many members, too many
// values. One linear scan checks the bounds before the tree is built. For
// tokens and the answers of the account service and key hosts; not for
// request bodies.
template <class JsonT = nlohmann::json> JsonT parseBoundedJson(std::string_view text, bool *tooDeep = nullptr);

// The refusal of a request body that nests too deep: 400 "invalid_request".
ProxyError nestedTooDeep();

// The refusal of a request body for `fault` (never JsonFault::none): 400
// "invalid_json" for no JSON, "invalid_request" otherwise.
ProxyError refusedBody(JsonFault fault, const JsonLimits &limits);

// The top level of a request body that must be a JSON object; ProxyError
// 400 otherwise. The views point into `body`.
JsonMembers parseJsonObject(std::string_view body, const JsonLimits &limits);

// `text` as a tree, read within `limits` (a key named twice in one object is
// a fault); a discarded value and the fault otherwise.
nlohmann::json parseJsonTree(std::string_view text, const JsonLimits &limits, JsonFault &fault);

} // namespace orvel::proxy
