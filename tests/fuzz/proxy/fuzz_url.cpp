// Addresses and request targets: configured base URLs and the client's
// path and query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url.h"

using namespace orvel::proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  if (auto url = Url::parse(input)) {
    (void)url->hostHeader();
    // What it parsed names the same address when written out.
    auto again = Url::parse(url->text());
    if (!again || again->host != url->host || again->port != url->port || again->path != url->path) std::abort();
  }
  auto target = RequestTarget::parse(input);
  (void)target;
  (void)percentDecode(input, true);
  (void)percentDecode(input, false);
  return 0;
}
