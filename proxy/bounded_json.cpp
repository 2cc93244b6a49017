#include "bounded_json.h"

#include "bounded_json_builder.h"

namespace orvel::proxy {

static_assert(kMaxJsonDepth == bounded_json::kMaxDepth);

template <class JsonT>
JsonT parseBoundedJson(std::string_view text, bool *tooDeep) {
  JsonT value;
  if (!bounded_json::parse(text, value, kMaxJsonDepth, tooDeep)) return JsonT(JsonT::value_t::discarded);
  return value;
}

template nlohmann::json parseBoundedJson<nlohmann::json>(std::string_view, bool *);
template nlohmann::ordered_json parseBoundedJson<nlohmann::ordered_json>(std::string_view, bool *);

ProxyError nestedTooDeep() {
  return ProxyError::badRequest("the request body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

nlohmann::ordered_json parseJsonObject(const std::string &body) {
  bool tooDeep = false;
  auto j = parseBoundedJson<nlohmann::ordered_json>(body, &tooDeep);
  if (tooDeep) throw nestedTooDeep();
  // The parser's message quotes the body, so it is not passed on.
  if (j.is_discarded()) throw ProxyError(400, "invalid_json", "invalid_json: the request body is not valid JSON");
  if (!j.is_object()) throw ProxyError::badRequest("the request body must be a JSON object");
  return j;
}

}  // namespace orvel::proxy
