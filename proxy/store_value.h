// One answer of the shared store, copied out of the client library's reply.
#pragma once

#include <string>
#include <vector>

namespace orvel::proxy {

struct StoreValue {
  enum class Kind { nil, integer, text, status, error, array };
  Kind kind = Kind::nil;
  long long integer = 0;
  std::string text; // text, status and error
  std::vector<StoreValue> elements;

  bool isError() const { return kind == Kind::error; }
  // An integer, or 0 for anything else.
  long long asInteger() const { return kind == Kind::integer ? integer : 0; }
};

} // namespace orvel::proxy
