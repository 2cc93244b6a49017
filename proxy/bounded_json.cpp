/*
 * Reads JSON from a peer within depth, member and value limits, and turns the faults into 400
 * answers. parseBoundedJson runs the linear scan with a handler that keeps nothing and only then
 * runs the library parser. parseJsonTree runs the same scan with TreeBuilder, which builds the
 * tree from the scan's tokens in that one pass. parseJsonObject reads through JsonMembers and
 * throws refusedBody's error.
 */
#include "bounded_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bounded_json_builder.h"

namespace orvel::proxy {

namespace {
// Sees every token and keeps none: the scan only checks the bounds.
class BoundsOnly : public JsonHandler {
public:
  bool begin(bool, std::size_t) override { return true; }
  bool end(bool, std::size_t) override { return true; }
  bool key(std::string_view) override { return true; }
  bool scalar(JsonToken, std::string_view) override { return true; }
};
} // namespace

// The scan runs first, so the recursive parse only sees text that is already within JsonLimits{}.
// If the scan passes but bounded_json::parse fails, tooDeep stays false and the result is still
// discarded.
template <class JsonT> JsonT parseBoundedJson(std::string_view text, bool *tooDeep) {
  BoundsOnly bounds;
  const JsonFault fault = scanJson(text, JsonLimits{}, bounds);
  if (tooDeep) *tooDeep = fault == JsonFault::tooDeep;
  if (fault != JsonFault::none) return JsonT(JsonT::value_t::discarded);
  JsonT value;
  if (!bounded_json::parse(text, value, bounded_json::kMaxDepth)) return JsonT(JsonT::value_t::discarded);
  return value;
}

template nlohmann::json parseBoundedJson<nlohmann::json>(std::string_view, bool *);

ProxyError nestedTooDeep() {
  return ProxyError::badRequest("the request body nests deeper than " + std::to_string(bounded_json::kMaxDepth) + " levels");
}

ProxyError refusedBody(JsonFault fault, const JsonLimits &limits) {
  // Every fault other than these five, syntax among them, becomes the general invalid_json answer.
  switch (fault) {
  case JsonFault::tooDeep:
    return ProxyError::badRequest("the request body nests deeper than " + std::to_string(limits.maxDepth) + " levels");
  case JsonFault::tooManyMembers:
    return ProxyError::badRequest("an object in the request body has more than " + std::to_string(limits.maxMembers) +
                                  " members");
  case JsonFault::tooManyValues:
    return ProxyError::badRequest("the request body holds more than " + std::to_string(limits.maxValues) + " values");
  case JsonFault::duplicateKey: return ProxyError::badRequest("the request body names the same key twice in one object");
  case JsonFault::notObject: return ProxyError::badRequest("the request body must be a JSON object");
  default:
    // The parser's message would quote the body, so none is passed on.
    return ProxyError(400, "invalid_json", "invalid_json: the request body is not valid JSON");
  }
}

JsonMembers parseJsonObject(std::string_view body, const JsonLimits &limits) {
  JsonMembers members = JsonMembers::read(body, limits);
  if (members.fault() != JsonFault::none) throw refusedBody(members.fault(), limits);
  return members;
}

namespace {

// Builds the tree from the scan's tokens; objects are ordered maps, so each
// member costs a logarithmic insert.
class TreeBuilder : public JsonHandler {
public:
  explicit TreeBuilder(nlohmann::json &root) : _root(root) {}

  // Set when place meets a key that is already in its object; parseJsonTree reads it to tell a
  // duplicate key from a syntax fault.
  bool duplicate = false;
  // Set when number refuses a token; the scan's refusal then ends up as a syntax fault in
  // parseJsonTree.
  bool badNumber = false;

  // Places the new empty container and makes it the innermost open one. Values only ever go into
  // the innermost container, so an ancestor array is never grown while a pointer into it sits on
  // the stack.
  bool begin(bool object, std::size_t) override {
    nlohmann::json *slot = place(object ? nlohmann::json::object() : nlohmann::json::array());
    if (!slot) return false;
    _stack.push_back(slot);
    return true;
  }
  bool end(bool, std::size_t) override {
    _stack.pop_back();
    return true;
  }
  bool key(std::string_view raw) override {
    _key = decodeJsonString(raw);
    return true;
  }
  bool scalar(JsonToken kind, std::string_view raw) override {
    if (kind == JsonToken::string) return place(decodeJsonString(raw)) != nullptr;
    if (kind == JsonToken::literal) return place(raw == "null" ? nlohmann::json() : nlohmann::json(raw == "true")) != nullptr;
    auto value = number(raw);
    if (!value) {
      badNumber = true;
      return false;
    }
    return place(std::move(*value)) != nullptr;
  }

private:
  // As the library reads numbers: integers that fit stay integers.
  static std::optional<nlohmann::json> number(std::string_view raw) {
    const char *first = raw.data(), *last = raw.data() + raw.size();
    // With no fraction or exponent, the text is first tried as an integer: signed when it starts
    // with '-', unsigned otherwise. One that overflows, such as 18446744073709551616, falls
    // through to a double.
    if (raw.find_first_of(".eE") == std::string_view::npos) {
      if (raw.front() == '-') {
        std::int64_t v;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return nlohmann::json(v);
      } else {
        std::uint64_t v;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return nlohmann::json(v);
      }
    }
    double d;
    auto r = std::from_chars(first, last, d);
    // Too small a number reads as zero, as the library reads it; too large
    // a one is refused, as the library refuses it.
    if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(raw).c_str(), nullptr);
    else if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
    // For example, "1e-400" underflows and strtod gives 0.0, which is kept; "1e400" gives
    // infinity, which is refused here.
    if (!std::isfinite(d)) return std::nullopt;
    return nlohmann::json(d);
  }

  // Puts a value into the innermost open container, or at the root when no container is open. It
  // returns the value's new address so that begin can push it, or nullptr for a duplicate key.
  nlohmann::json *place(nlohmann::json value) {
    if (_stack.empty()) {
      _root = std::move(value);
      return &_root;
    }
    nlohmann::json &parent = *_stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto [it, inserted] = parent.get_ref<nlohmann::json::object_t &>().emplace(std::move(_key), std::move(value));
    if (!inserted) {
      duplicate = true;
      return nullptr;
    }
    return &it->second;
  }

  nlohmann::json &_root;
  std::vector<nlohmann::json *> _stack;
  std::string _key;
};

} // namespace

nlohmann::json parseJsonTree(std::string_view text, const JsonLimits &limits, JsonFault &fault) {
  nlohmann::json root;
  TreeBuilder builder(root);
  fault = scanJson(text, limits, builder);
  // A false return from the builder arrives here as refused; the duplicate flag tells which of its
  // two causes, duplicate key or bad number, it was.
  if (fault == JsonFault::refused) fault = builder.duplicate ? JsonFault::duplicateKey : JsonFault::syntax;
  if (fault != JsonFault::none) return nlohmann::json(nlohmann::json::value_t::discarded);
  return root;
}

} // namespace orvel::proxy
