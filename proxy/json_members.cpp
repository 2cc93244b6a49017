/*
 * Reads the top level of a JSON object by running scanJson with the TopLevel handler, which tracks
 * the depth. At depth 1 each key opens a JsonMember, and the value after it, scalar or nested, is
 * recorded as a view from its first byte to just past its last. A repeated key stops the scan, and
 * read() turns that refusal into duplicateKey; any fault empties the members. textWithout rebuilds
 * object text from the raw keys and values.
 */
#include "json_members.h"

#include <algorithm>
#include <unordered_set>

namespace orvel::proxy {

namespace {

class TopLevel : public JsonHandler {
public:
  explicit TopLevel(std::vector<JsonMember> &members) : _members(members) {}

  bool notObject = false;
  bool duplicate = false;

  bool begin(bool object, std::size_t at) override {
    if (_depth == 0 && !object) notObject = true;
    // A nested value opens at depth 1 and is closed in end() when the depth falls back to 1, so
    // its whole text becomes the value.
    if (_depth == 1 && !notObject) startValue(object ? JsonKind::object : JsonKind::array, at);
    ++_depth;
    return true;
  }
  bool end(bool, std::size_t after) override {
    if (--_depth == 1 && !notObject) finishValue(after);
    return true;
  }
  bool key(std::string_view raw) override {
    if (_depth != 1 || notObject) return true;
    JsonMember m;
    m.key = decodeJsonString(raw);
    m.rawKey = raw;
    if (!_keys.insert(m.key).second) {
      duplicate = true;
      // The false return refuses the scan, which read() reports as duplicateKey.
      return false;
    }
    _members.push_back(std::move(m));
    return true;
  }
  bool scalar(JsonToken kind, std::string_view raw) override {
    // A scalar at depth 0 is top-level JSON that is not an object, such as 42.
    if (_depth == 0) notObject = true;
    if (_depth != 1 || notObject) return true;
    // The offset comes from raw's pointer, which only works because read() sets _text to the text
    // being scanned.
    const std::size_t at = static_cast<std::size_t>(raw.data() - _text.data());
    startValue(kind == JsonToken::string   ? JsonKind::string
               : kind == JsonToken::number ? JsonKind::number
                                           : JsonKind::literal,
               at);
    finishValue(at + raw.size());
    return true;
  }

  std::string_view _text;

private:
  void startValue(JsonKind kind, std::size_t at) {
    _members.back().kind = kind;
    _start = at;
  }
  void finishValue(std::size_t after) { _members.back().value = _text.substr(_start, after - _start); }

  std::vector<JsonMember> &_members;
  std::unordered_set<std::string> _keys;
  int _depth = 0;
  std::size_t _start = 0;
};

} // namespace

JsonMembers JsonMembers::read(std::string_view text, const JsonLimits &limits) {
  JsonMembers out;
  TopLevel handler(out._members);
  handler._text = text;
  out._fault = scanJson(text, limits, handler);
  // A refusal counts as a duplicate only when the handler saw one.
  if (out._fault == JsonFault::refused && handler.duplicate) out._fault = JsonFault::duplicateKey;
  if (out._fault == JsonFault::none && handler.notObject) out._fault = JsonFault::notObject;
  if (out._fault != JsonFault::none) out._members.clear();
  return out;
}

const JsonMember *JsonMembers::find(std::string_view key) const {
  auto it = std::find_if(_members.begin(), _members.end(), [&](const JsonMember &m) { return m.key == key; });
  return it == _members.end() ? nullptr : &*it;
}

std::optional<std::string> JsonMembers::string(std::string_view key) const {
  const JsonMember *m = find(key);
  if (!m || m->kind != JsonKind::string) return std::nullopt;
  return decodeJsonString(m->value);
}

std::string JsonMembers::textWithout(std::initializer_list<std::string_view> leaveOut, std::string_view firstMembers) const {
  // Reserves an upper bound: the two braces, plus a colon and at most one comma per member.
  std::size_t size = 2 + firstMembers.size();
  for (const auto &m : _members) size += m.rawKey.size() + m.value.size() + 2;
  std::string out;
  out.reserve(size);
  out += '{';
  out += firstMembers;
  // With firstMembers present, the first kept member needs a comma before it.
  bool first = firstMembers.empty();
  for (const auto &m : _members) {
    if (std::find(leaveOut.begin(), leaveOut.end(), m.key) != leaveOut.end()) continue;
    if (!first) out += ',';
    first = false;
    out += m.rawKey;
    out += ':';
    out += m.value;
  }
  out += '}';
  return out;
}

} // namespace orvel::proxy
