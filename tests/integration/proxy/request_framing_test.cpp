// Where a request ends must be beyond doubt, or a body can run as a second
// request nobody checked: heads whose framing is unclear are refused with 400
// and the connection closed, against the real executable.
#include <gtest/gtest.h>

#include "proxy_process.h"
#include "raw_connection.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<Backends> backendsAnsweringOpenAi() {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, "{}"); });
  return backends;
}

Request openAiRequest(ProxyHarness &signer) { return signer.rawTextRequest("openai", R"({"model":"gpt-5.4","messages":[]})"); }

} // namespace

TEST(RequestFraming, ATransferEncodingNotEndingInChunkedIsRefusedAndNothingIsSmuggled) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  // The "body" is a whole signed relay request.
  const std::string smuggled = wire(openAiRequest(signer));
  for (const char *coding : {"xchunked", "chunked, identity", "identity"}) {
    SCOPED_TRACE(coding);
    Request carrier = signer.post("/proxyText", "");
    carrier.set("X-Provider", "openai");
    carrier.erase(http::field::content_length);
    carrier.set(http::field::transfer_encoding, coding);
    std::string head = wire(carrier);
    head = head.substr(0, head.find("\r\n\r\n") + 4);
    RawConnection c(proxy.port());
    c.send(head + smuggled);
    Reply reply = c.read(10s);
    EXPECT_EQ(reply.status, 400u) << reply.body;
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(c.closedWithin(10s));
  }
  EXPECT_EQ(backends->upstream.count("/openai"), 0u);
}

TEST(RequestFraming, UnclearHeadsAndBrokenChunksGet400Or431) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  const Request ok = openAiRequest(signer);

  auto withFields = [&](int extra) {
    Request r = ok;
    for (int i = 0; i < extra; ++i) r.insert("X-Field-" + std::to_string(i), "1");
    return wire(r);
  };
  const int fieldsOfOk = static_cast<int>(std::distance(ok.begin(), ok.end()));
  std::string chunkedHead = [&] {
    Request r = ok;
    r.erase(http::field::content_length);
    r.set(http::field::transfer_encoding, "chunked");
    std::string w = wire(r);
    return w.substr(0, w.find("\r\n\r\n") + 4);
  }();
  std::string withoutHost = [&] {
    Request r = ok;
    r.erase(http::field::host);
    return wire(r);
  }();
  std::string twoHosts = [&] {
    Request r = ok;
    r.insert(http::field::host, "elsewhere.example");
    return wire(r);
  }();

  struct Case {
    const char *name;
    std::string bytes;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"a chunk size that is no number", chunkedHead + "zz\r\nabc\r\n0\r\n\r\n", 400},
      {"a chunk longer than its size", chunkedHead + "2\r\nabcdef\r\n0\r\n\r\n", 400},
      {"HTTP/1.1 without Host", withoutHost, 400},
      {"two Host fields", twoHosts, 400},
      {"101 header fields", withFields(101 - fieldsOfOk), 431},
      {"100 header fields", withFields(100 - fieldsOfOk), 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(proxy.port());
    conn.send(c.bytes);
    Reply reply = conn.read(10s);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) EXPECT_TRUE(conn.closedWithin(10s));
  }
  EXPECT_EQ(backends->upstream.count("/openai"), 1u);
}
