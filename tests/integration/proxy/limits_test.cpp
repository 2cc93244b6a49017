// Request size limits and malformed HTTP.
#include <gtest/gtest.h>

#include "proxy_harness.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;

namespace {

// The default: the app's largest requests (about 27 MiB) pass.
constexpr std::size_t kLimit = 32u * 1024 * 1024;

// A chat body of exactly `size` bytes.
std::string bodyOfSize(std::size_t size) {
  std::string head = R"({"model":"gpt-5.4","messages":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

} // namespace

TEST(Limits, BodiesUpTo32MiBPassAndLargerOnesAnswer413) {
  ProxyHarness h;
  h.upstream().on("/openai", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"size":)" + std::to_string(ex.request.body.size()) + "}");
  });

  Request atLimit = h.post("/proxyText", bodyOfSize(kLimit));
  atLimit.set("X-Provider", "openai");
  Reply ok = h.send(atLimit);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"size":)" + std::to_string(kLimit) + "}");

  Request over = h.post("/proxyText", bodyOfSize(kLimit + 1));
  over.set("X-Provider", "openai");
  Reply declared = h.send(over);
  EXPECT_EQ(declared.status, 413u);

  over.chunked(true); // no length given: the limit is found while reading
  Reply chunked = h.send(over);
  EXPECT_EQ(chunked.status, 413u);
  EXPECT_EQ(h.upstream().count("/openai"), 1u);
}

TEST(Limits, MalformedHttpIsRefused) {
  ProxyHarness h;
  EXPECT_EQ(h.sendRaw("BREW /pot HTCPCP/1.0\r\n\r\n").status, 400u);
  const std::string hugeHeader =
      "POST /proxyText HTTP/1.1\r\nHost: x\r\nX-Junk: " + std::string(40000, 'j') + "\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(h.sendRaw(hugeHeader).status, 431u);
}
