// One pass over JSON text from the network, in time linear in the text and
// with no tree built: the grammar is checked, nesting, members per object and
// values per text are counted against their bounds, and a handler sees each
// token with its place in the text. The routes read the few fields they
// check from here and forward the client's own bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bounded_json_builder.h"

namespace orvel::proxy {

// Bounds on any JSON text the proxy reads; see docs/proxy.md.
struct JsonLimits {
  int maxDepth = bounded_json::kMaxDepth; // the outermost object or list counts as the first level
  std::size_t maxMembers = 1000;          // members of any one object
  std::size_t maxValues = 100000;         // values in the whole text, containers included
};

enum class JsonFault {
  none,
  syntax,         // not JSON
  tooDeep,        // nests deeper than maxDepth
  tooManyMembers, // an object with more than maxMembers members
  tooManyValues,  // more than maxValues values
  refused,        // the handler stopped the scan
  duplicateKey,   // an object names a key twice (where the reader checks)
  notObject,      // JSON, but not the object that was asked for
};

enum class JsonToken { string, number, literal };

// What JsonScan calls; each returns false to stop the scan (JsonFault::refused).
// Offsets are into the scanned text; `raw` views are of it (a string with its
// quotes and escapes as sent).
class JsonHandler {
public:
  virtual ~JsonHandler() = default;
  virtual bool begin(bool object, std::size_t at) = 0;
  // `after` is one past the closing bracket.
  virtual bool end(bool object, std::size_t after) = 0;
  virtual bool key(std::string_view raw) = 0;
  virtual bool scalar(JsonToken kind, std::string_view raw) = 0;
};

// Scans the whole of `text` (one value, white space around it allowed) and
// stops at the first fault.
JsonFault scanJson(std::string_view text, const JsonLimits &limits, JsonHandler &handler);

// The text of a JSON string token (quotes included, already scanned) with its
// escapes resolved.
std::string decodeJsonString(std::string_view raw);

} // namespace orvel::proxy
