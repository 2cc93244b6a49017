// The linear JSON reader against the library: the same texts are JSON, they
// read as the same values, and an object's members put back together read
// as the object.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bounded_json.h"

using namespace orvel::proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const JsonLimits limits{orvel::bounded_json::kMaxDepth, 1u << 20, 1u << 20};
  JsonFault fault;
  const nlohmann::json ours = parseJsonTree(text, limits, fault);
  const JsonMembers members = JsonMembers::read(text, limits);
  // The library keeps the last of a key named twice, skips a byte-order
  // mark and takes a NUL byte for the end of the text (ignoring what
  // follows); none of that is read here.
  if (fault == JsonFault::duplicateKey || text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos)
    return 0;
  bool tooDeep = false;
  const nlohmann::json theirs = parseBoundedJson(text, &tooDeep);
  if (tooDeep || fault == JsonFault::tooDeep) return 0;
  if ((fault == JsonFault::none) != !theirs.is_discarded()) std::abort();
  if (fault != JsonFault::none) return 0;
  if (ours != theirs) std::abort();
  if ((members.fault() == JsonFault::none) != theirs.is_object()) std::abort();
  if (members.fault() == JsonFault::none && parseBoundedJson(members.textWithout({})) != theirs) std::abort();
  return 0;
}
