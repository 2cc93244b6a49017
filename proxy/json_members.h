// The top level of a JSON object as the client's own bytes: each member's
// key (escapes resolved) and the text of its value, read in one linear pass
// (json_scan.h) with no tree built. A key named twice is a fault, so what the
// proxy checks is what the upstream reads.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_scan.h"

namespace orvel::proxy {

enum class JsonKind { object, array, string, number, literal };

struct JsonMember {
  std::string key;         // escapes resolved
  std::string_view rawKey; // with its quotes, as sent
  std::string_view value;  // the value's text, as sent
  JsonKind kind = JsonKind::literal;
};

class JsonMembers {
public:
  // The members of the object `text`; JsonFault::notObject for other JSON.
  // The views point into `text`, which must outlive the result.
  static JsonMembers read(std::string_view text, const JsonLimits &limits);

  JsonFault fault() const { return _fault; }
  const std::vector<JsonMember> &members() const { return _members; }
  const JsonMember *find(std::string_view key) const;
  // The value of `key` when it is a string, escapes resolved.
  std::optional<std::string> string(std::string_view key) const;
  // The object without the members named in `leaveOut`, with `firstMembers`
  // (member text such as "\"a\":1", or empty) in front of the rest.
  std::string textWithout(std::initializer_list<std::string_view> leaveOut, std::string_view firstMembers = {}) const;

private:
  JsonFault _fault = JsonFault::syntax;
  std::vector<JsonMember> _members;
};

} // namespace orvel::proxy
