// Tokens as a client sends them, and the JSON of their parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base64url.h"
#include "bounded_json.h"
#include "jwt.h"

using namespace orvel::proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  if (auto jwt = Jwt::parse(input)) {
    (void)jwt->alg();
    (void)jwt->kid();
    (void)jwt->payload.dump();
  }
  // The raw bytes as one part's JSON.
  (void)parseBoundedJson(input).dump();
  (void)base64UrlDecode(input);
  return 0;
}
