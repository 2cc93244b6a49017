// Reading JSON with a bound on nesting, shared by the application and the
// proxy (header only, no Qt). Building, copying, dumping and comparing a
// value recurse once per level, so a short text of brackets from a hostile or
// broken peer could otherwise overflow the stack.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::bounded_json {

// The one bound on the nesting of JSON from the network, in the application
// (parseJson, the stream parsers' field probe) and the proxy (every body,
// answer and token it reads): far deeper than any real record, request or
// answer; the outermost object or list counts as the first level.
inline constexpr int kMaxDepth = 256;

// The library's own tree builder, stopped at the first container deeper than
// the bound, before any value is copied. (Its parser callback also gives the
// depth, but the callback parser scans a container's members again each time
// one of them ends: quadratic in the length of a list of objects.)
template <class JsonT> class TreeBuilder : public nlohmann::detail::json_sax_dom_parser<JsonT> {
  using Builder = nlohmann::detail::json_sax_dom_parser<JsonT>;

public:
  TreeBuilder(JsonT &root, int maxDepth) : Builder(root, /*allow_exceptions=*/false), _maxDepth(maxDepth) {}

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

  bool tooDeep() const { return _tooDeep; }

private:
  bool enter() {
    if (++_depth <= _maxDepth) return true;
    _tooDeep = true;
    return false;
  }

  int _maxDepth;
  int _depth = 0;
  bool _tooDeep = false;
};

// Reads `text` into `value`: false when it is no JSON or nests deeper than
// maxDepth (then `tooDeep`, when given, is set), and `value` is then not to
// be used.
template <class JsonT> bool parse(std::string_view text, JsonT &value, int maxDepth = kMaxDepth, bool *tooDeep = nullptr) {
  TreeBuilder<JsonT> builder(value, maxDepth);
  const bool read = JsonT::sax_parse(text, &builder) && !builder.is_errored();
  if (tooDeep) *tooDeep = builder.tooDeep();
  return read;
}

} // namespace orvel::bounded_json
