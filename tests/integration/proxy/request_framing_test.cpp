// Where a request ends must be beyond doubt, or a body can run as a second
// request nobody checked: heads whose framing is unclear are refused with 400
// and the connection closed, against the real executable.
#include <gtest/gtest.h>

#include "proxy_process.h"
#include "raw_connection.h"
#include "raw_request_checks.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;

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
    EXPECT_EQ(expectRawAnswer(proxy.port(), chunkedHead(carrier, coding) + smuggled, 400, true).header("connection"), "close");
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
  const std::string chunked = chunkedHead(ok);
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

  const std::vector<RawCase> cases = {
      {"a chunk size that is no number", chunked + "zz\r\nabc\r\n0\r\n\r\n", 400},
      {"a chunk longer than its size", chunked + "2\r\nabcdef\r\n0\r\n\r\n", 400},
      {"HTTP/1.1 without Host", withoutHost, 400},
      {"two Host fields", twoHosts, 400},
      {"101 header fields", withFields(101 - fieldsOfOk), 431},
      {"100 header fields", withFields(100 - fieldsOfOk), 200},
  };
  expectRawAnswers(proxy.port(), cases, [](unsigned status) { return status != 200; });
  EXPECT_EQ(backends->upstream.count("/openai"), 1u);
}
