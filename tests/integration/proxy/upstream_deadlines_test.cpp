// An upstream exchange ends: when the answer's head does not come in time,
// when the whole answer takes longer than its route allows however steadily
// it trickles, and when the client leaves, whatever the client sent before
// leaving. Against the real executable.
#include <gtest/gtest.h>

#include "proxy_process.h"
#include "raw_connection.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

Request streamRequest(ProxyHarness &signer) {
  return signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"stream", true}, {"messages", json::array()}});
}

Request imageRequest(ProxyHarness &signer) {
  return signer.imageRequest(json{{"model", "gpt-image-1.5"}, {"prompt", "a red car"}, {"size", "1024x1024"}}.dump());
}

} // namespace

TEST(UpstreamDeadlines, AnAnswerHeadThatDoesNotComeInTimeEndsIn502PerRoute) {
  auto backends = std::make_shared<Backends>();
  // A provider that never answers, until the proxy hangs up.
  auto silent = [&](FakeExchange &ex) -> Task<void> {
    co_await ex.waitForPeerClose();
    backends->upstream.notePeerClose();
  };
  backends->upstream.on("/anthropic", silent);
  backends->upstream.on("/openai", silent);
  ProxyProcess proxy(backends, {{"TEXT_ANSWER_HEAD_TIMEOUT_SECONDS", "1"}, {"IMAGE_ANSWER_HEAD_TIMEOUT_SECONDS", "2"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  int route = 0;
  for (const Request &req : {streamRequest(signer), imageRequest(signer)}) {
    SCOPED_TRACE(req.target());
    RawConnection c(proxy.port());
    c.send(wire(req));
    Reply reply = c.read(20s);
    EXPECT_EQ(reply.status, 502u) << reply.body;
    EXPECT_TRUE(eventually([&] { return backends->upstream.peerCloses() == route + 1; }));
    ++route;
  }
}

TEST(UpstreamDeadlines, AnAnswerThatTricklesOnEndsAtItsRoutesBound) {
  auto backends = std::make_shared<Backends>();
  // An event every 200 ms, each far within the silence limit, for ever.
  backends->upstream.on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    net::steady_timer pause(co_await net::this_coro::executor);
    for (int i = 0; i < 1000; ++i) {
      if (!co_await ex.chunk("data: {\"n\":" + std::to_string(i) + "}\n\n")) break;
      pause.expires_after(200ms);
      co_await pause.async_wait(use_nothrow);
    }
    backends->upstream.notePeerClose();
  });
  ProxyProcess proxy(backends, {{"TEXT_ANSWER_TIMEOUT_SECONDS", "2"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  RawConnection c(proxy.port());
  c.send(wire(streamRequest(signer)));
  EXPECT_TRUE(c.closedWithin(20s));
  EXPECT_TRUE(eventually([&] { return backends->upstream.peerCloses() == 1; }));
}

TEST(UpstreamDeadlines, AClientThatSentMoreBytesIsStillSeenLeaving) {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    co_await ex.chunk("data: {\"n\":1}\n\n");
    co_await ex.waitForPeerClose();
    backends->upstream.notePeerClose();
  });
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  for (const std::string &extra : std::vector<std::string>{"x", "\r\n", std::string(100000, 'y')}) {
    SCOPED_TRACE(extra.size());
    const int before = backends->upstream.peerCloses();
    const std::size_t sent = backends->upstream.count("/anthropic");
    {
      RawConnection c(proxy.port());
      c.send(wire(streamRequest(signer)));
      ASSERT_TRUE(eventually([&] { return backends->upstream.count("/anthropic") == sent + 1; }));
      // Sent while the answer is relayed, and taken in by the proxy before
      // the client goes.
      c.send(extra);
      ASSERT_TRUE(c.takenInWithin());
    }
    EXPECT_TRUE(eventually([&] { return backends->upstream.peerCloses() == before + 1; }));
  }
}

TEST(UpstreamDeadlines, ARequestPipelinedDuringARelayIsAnsweredAfterIt) {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    co_await ex.chunk("data: {\"n\":1}\n\n");
    // Long enough for the next request to arrive while this one streams.
    net::steady_timer pause(co_await net::this_coro::executor);
    pause.expires_after(300ms);
    co_await pause.async_wait(use_nothrow);
    co_await ex.chunk("data: {\"n\":2}\n\n");
    co_await ex.endStream();
  });
  backends->upstream.on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"second":true})"); });
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  Request second = signer.textRequest("openai", {{"model", "gpt-5.4"}, {"messages", json::array()}});
  RawConnection c(proxy.port());
  c.send(wire(streamRequest(signer)) + wire(second));
  Reply first = c.read(20s);
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, "data: {\"n\":1}\n\ndata: {\"n\":2}\n\n");
  Reply next = c.read(20s);
  EXPECT_EQ(next.status, 200u);
  EXPECT_EQ(next.body, R"({"second":true})");
}
