// Streams are passed on as each piece arrives, and a client that leaves stops
// the upstream request.
#include <gtest/gtest.h>

#include "one_shot_event.h"
#include "proxy_harness.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;

namespace {
Request streamRequest(ProxyHarness &h) { return h.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"stream", true}}); }
} // namespace

TEST(Streaming, EachEventIsFlushedBeforeTheNextExists) {
  ProxyHarness h;
  OneShotEvent secondMayGo;
  h.upstream().on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    co_await ex.chunk("data: {\"n\":1}\n\n");
    co_await secondMayGo.wait();
    co_await ex.chunk("data: {\"n\":2}\n\n");
    co_await ex.endStream();
  });
  StreamingClient client(h.port(), streamRequest(h));
  ASSERT_EQ(client.status(), 200u);
  // The upstream has not sent the second event yet: the first must be here.
  EXPECT_EQ(client.next(), "data: {\"n\":1}\n\n");
  secondMayGo.fire();
  EXPECT_EQ(client.readAll(), "data: {\"n\":2}\n\n");
}

TEST(Streaming, ClientLeavingMidStreamAbortsTheUpstreamRequest) {
  ProxyHarness h;
  h.upstream().on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    co_await ex.chunk("data: {\"n\":1}\n\n");
    // A provider still thinking: nothing more until the proxy hangs up.
    co_await ex.waitForPeerClose();
    h.upstream().notePeerClose();
  });
  {
    StreamingClient client(h.port(), streamRequest(h));
    EXPECT_EQ(client.next(), "data: {\"n\":1}\n\n");
  }
  EXPECT_TRUE(eventually([&] { return h.upstream().peerCloses() == 1; }));
  EXPECT_TRUE(eventually([&] { return h.log().find("\"clientGone\":true") != std::string::npos; })) << h.log();
}

TEST(Streaming, ClientLeavingBeforeTheAnswerHeadAbortsToo) {
  ProxyHarness h;
  h.upstream().on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.waitForPeerClose();
    h.upstream().notePeerClose();
  });
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), h.port()));
  http::write(socket, streamRequest(h));
  ASSERT_TRUE(eventually([&] { return h.upstream().count("/anthropic") == 1; }));
  socket.close();
  EXPECT_TRUE(eventually([&] { return h.upstream().peerCloses() == 1; }));
}
