// The balancer's view of an instance, against the real executable: /healthz
// and /readyz without a token, and SIGTERM's drain: the instance reports
// itself unready at once and stops listening, closes idle connections, lets
// requests in flight (streams included) end within the drain time, then
// ends; a second signal ends it at once.
#include <gtest/gtest.h>

#include <csignal>

#include "one_shot_event.h"
#include "proxy_process.h"
#include "raw_connection.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using namespace std::chrono_literals;

namespace {

std::string get(const std::string &path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

Reply ask(unsigned short port, const std::string &path) {
  RawConnection c(port);
  c.send(get(path));
  return c.read(10s);
}

// /anthropic streams one event, then the second when `release` fires.
std::shared_ptr<Backends> streamingBackends(std::shared_ptr<OneShotEvent> release) {
  auto b = std::make_shared<Backends>();
  b->upstream.on("/anthropic", [release](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    co_await ex.chunk("data: {\"n\":1}\n\n");
    co_await release->wait();
    co_await ex.chunk("data: {\"n\":2}\n\n");
    co_await ex.endStream();
  });
  b->upstream.on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"ok":true})"); });
  return b;
}

std::string streamRequest(ProxyHarness &signer) {
  return wire(signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"stream", true}}));
}

bool logged(const ProxyProcess &proxy, const std::string &text) { return proxy.output().find(text) != std::string::npos; }

} // namespace

TEST(HealthAndDrain, HealthAndReadinessAnswerWithoutATokenAndAreNoRefusals) {
  auto b = std::make_shared<Backends>();
  ProxyProcess proxy(b);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  EXPECT_EQ(ask(proxy.port(), "/healthz").status, 200u);
  Reply ready = ask(proxy.port(), "/readyz");
  EXPECT_EQ(ready.status, 200u) << ready.body;
  EXPECT_EQ(ready.json().value("status", ""), "ok");

  // Signing keys that cannot be had: the process serves, but should not
  // be given requests.
  ProxyProcess keyless(b, {{"ID_TOKEN_KEYS_URL", "http://127.0.0.1:1/idkeys"}});
  ASSERT_NE(keyless.port(), 0) << keyless.output();
  EXPECT_EQ(ask(keyless.port(), "/healthz").status, 200u);
  Reply unready = ask(keyless.port(), "/readyz");
  EXPECT_EQ(unready.status, 503u);
  EXPECT_NE(unready.json().value("reason", "").find("ID token keys"), std::string::npos) << unready.body;

  // A kept-alive connection may probe again and again.
  RawConnection probe(proxy.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(probe.send(get("/readyz")));
    EXPECT_EQ(probe.read(10s).status, 200u);
  }
  for (auto *p : {&proxy, &keyless}) {
    EXPECT_FALSE(logged(*p, "\"path\":\"/readyz\"")) << p->output();
    EXPECT_FALSE(logged(*p, "\"path\":\"/healthz\"")) << p->output();
  }
}

TEST(HealthAndDrain, SigtermLetsAStreamEndClosesIdleConnectionsAndEnds) {
  auto release = std::make_shared<OneShotEvent>();
  auto b = streamingBackends(release);
  ProxyProcess proxy(b);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(b);

  // A probe whose request has begun before the signal is answered, and
  // says why not.
  RawConnection probe(proxy.port(), "127.0.0.4");
  const std::string probeRequest = get("/readyz");
  ASSERT_TRUE(probe.send(probeRequest.substr(0, 10)));
  RawConnection silent(proxy.port(), "127.0.0.3");
  RawConnection stream(proxy.port());
  ASSERT_TRUE(stream.send(streamRequest(signer)));
  ASSERT_TRUE(eventually([&] { return b->upstream.count("/anthropic") == 1; }));
  RawConnection kept(proxy.port(), "127.0.0.2");
  ASSERT_TRUE(kept.send(get("/healthz")));
  ASSERT_EQ(kept.read(10s).status, 200u);

  proxy.signal(SIGTERM);
  ASSERT_TRUE(eventually([&] { return logged(proxy, "\"message\":\"draining\""); })) << proxy.output();
  EXPECT_TRUE(kept.closedWithin(10s));
  EXPECT_TRUE(silent.closedWithin(10s));
  EXPECT_TRUE(eventually([&] { return !RawConnection(proxy.port(), "127.0.0.5").connected(); }));
  ASSERT_TRUE(probe.send(probeRequest.substr(10)));
  Reply unready = probe.read(10s);
  EXPECT_EQ(unready.status, 503u);
  EXPECT_EQ(unready.json().value("reason", ""), "draining");
  EXPECT_EQ(unready.header("connection"), "close");

  // The stream runs on to its end, then the process leaves.
  EXPECT_TRUE(proxy.running());
  release->fire();
  Reply streamed = stream.read(10s);
  EXPECT_EQ(streamed.status, 200u);
  EXPECT_NE(streamed.body.find("\"n\":2"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !proxy.running(); }));
  EXPECT_TRUE(logged(proxy, "\"unfinished\":0")) << proxy.output();
}

TEST(HealthAndDrain, TheDrainEndsAtItsTimeAndASecondSignalAtOnce) {
  auto release = std::make_shared<OneShotEvent>();
  auto b = streamingBackends(release);
  ProxyHarness signer(b);

  // A stream that does not end within the drain time is cut when it ends.
  ProxyProcess timed(b, {{"DRAIN_TIMEOUT_SECONDS", "1"}});
  ASSERT_NE(timed.port(), 0) << timed.output();
  RawConnection held(timed.port());
  ASSERT_TRUE(held.send(streamRequest(signer)));
  ASSERT_TRUE(eventually([&] { return b->upstream.count("/anthropic") == 1; }));
  timed.signal(SIGTERM);
  EXPECT_TRUE(eventually([&] { return !timed.running(); }));
  EXPECT_TRUE(logged(timed, "\"unfinished\":1")) << timed.output();

  // A second signal does not wait for the default 30 s.
  for (int second : {SIGTERM, SIGINT}) {
    ProxyProcess proxy(b);
    ASSERT_NE(proxy.port(), 0) << proxy.output();
    RawConnection stream(proxy.port());
    const auto before = b->upstream.count("/anthropic");
    ASSERT_TRUE(stream.send(streamRequest(signer)));
    ASSERT_TRUE(eventually([&] { return b->upstream.count("/anthropic") == before + 1; }));
    proxy.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return logged(proxy, "\"message\":\"draining\""); }));
    proxy.signal(second);
    EXPECT_TRUE(eventually([&] { return !proxy.running(); }));
    EXPECT_TRUE(logged(proxy, "stopped at once")) << proxy.output();
  }
  release->fire();
}
