#include "bounded_json.h"

namespace orvel::proxy {

namespace {
struct TooDeep {};
}  // namespace

template <class JsonT>
JsonT parseBoundedJson(std::string_view text, bool *tooDeep) {
  // The depth given with a container's start is the number of containers
  // around it.
  typename JsonT::parser_callback_t bound = [](int depth, typename JsonT::parse_event_t event, JsonT &) {
    if (depth >= kMaxJsonDepth &&
        (event == JsonT::parse_event_t::object_start || event == JsonT::parse_event_t::array_start))
      throw TooDeep{};
    return true;
  };
  try {
    return JsonT::parse(text, bound, /*allow_exceptions=*/false);
  } catch (const TooDeep &) {
    if (tooDeep) *tooDeep = true;
    return JsonT(JsonT::value_t::discarded);
  }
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
