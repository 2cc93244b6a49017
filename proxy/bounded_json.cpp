#include "bounded_json.h"

namespace orvel::proxy {

namespace {

// The library's own tree builder, stopped at the first container too deep.
// (Its parser callback also gives the depth, but the callback parser scans
// a container's members again each time one of them ends: quadratic in the
// length of a list of objects.)
template <class JsonT>
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<JsonT> {
  using Builder = nlohmann::detail::json_sax_dom_parser<JsonT>;

public:
  explicit BoundedTreeBuilder(JsonT &root) : Builder(root, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t size) { return enter() && Builder::start_object(size); }
  bool start_array(std::size_t size) { return enter() && Builder::start_array(size); }
  bool end_object() {
    --_depth;
    return Builder::end_object();
  }
  bool end_array() {
    --_depth;
    return Builder::end_array();
  }

  bool tooDeep = false;

private:
  bool enter() {
    if (++_depth <= kMaxJsonDepth) return true;
    tooDeep = true;
    return false;
  }
  int _depth = 0;
};

}  // namespace

template <class JsonT>
JsonT parseBoundedJson(std::string_view text, bool *tooDeep) {
  JsonT value;
  BoundedTreeBuilder<JsonT> builder(value);
  const bool read = JsonT::sax_parse(text, &builder);
  if (tooDeep) *tooDeep = builder.tooDeep;
  if (!read || builder.is_errored()) return JsonT(JsonT::value_t::discarded);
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
