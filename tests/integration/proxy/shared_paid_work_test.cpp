// Instances that share a store (a real redis-server) behind one
// deployment, as real orvel-proxy processes: one user's paid calls meet
// the bounds once across them, a submission retried on another instance is
// replayed (one job upstream), and a store that goes away makes paid work
// 503 while polls go on, until it is back, without a restart.
#include <gtest/gtest.h>

#include <future>

#include "proxy_process.h"
#include "support/redis_server.h"
#include "support/required_component.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;
using orvel::test::RedisServer;

namespace {

const std::string kSora = "fal-ai%2Fsora-2%2Ftext-to-video";
const std::string kSoraPath = "/fal/fal-ai/sora-2/text-to-video";

std::size_t lines(const std::string &log, const std::string &words) {
  std::size_t n = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) n += line.find(words) != std::string::npos;
  return n;
}

class SharedPaidWork : public ::testing::Test {
protected:
  void SetUp() override {
    backends->upstream.on(kSoraPath, [this](FakeExchange &ex) -> Task<void> {
      const int n = ++submitted;
      net::steady_timer tick(co_await net::this_coro::executor);
      while (held) {
        tick.expires_after(std::chrono::milliseconds(5));
        co_await tick.async_wait(use_nothrow);
      }
      co_await ex.respond(200, json{{"request_id", "764cabcf-b745-4b3e-ae38-" + std::to_string(100000000000 + n)}}.dump());
    });
    backends->upstream.on("/fal/fal-ai/sora-2/requests/",
                          [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"status":"IN_PROGRESS"})"); });
    backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
    });
  }

  // Instances sharing the store, each with `env`.
  std::vector<std::unique_ptr<ProxyProcess>> instances(int n, Env env) {
    env["SHARED_STORE_URL"] = redis.url(1);
    std::vector<std::unique_ptr<ProxyProcess>> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(std::make_unique<ProxyProcess>(backends, env));
      EXPECT_NE(out.back()->port(), 0) << out.back()->output();
    }
    return out;
  }

  Request submit(const std::string &uid, const std::string &requestId) const {
    Request req = signer.post("/proxyFal?action=submit&model=" + kSora,
                              R"({"prompt":"a cat","resolution":"720p","aspect_ratio":"16:9","duration":4})", uid);
    req.set("X-Request-Id", requestId);
    return req;
  }
  Request chat(const std::string &uid) const {
    return signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}}, uid);
  }

  RedisServer redis;
  std::shared_ptr<Backends> backends = std::make_shared<Backends>();
  ProxyHarness signer{backends};
  std::atomic<int> submitted{0};
  std::atomic<bool> held{false};
};

} // namespace

TEST_F(SharedPaidWork, OneUsersCallsMeetTheBoundsOnceAcrossInstances) {
  if (!redis.available()) ORVEL_SKIP_WITHOUT_COMPONENT() << "redis-server is not installed";
  auto proxies = instances(3, {{"TEXT_CALLS_PER_MINUTE", "5"}, {"FAL_SUBMITS_PER_MINUTE", "4"}});
  struct Route {
    const char *name;
    int perMinute;
    std::function<Request(int)> request;
  };
  const Route routes[] = {
      {"chat", 5, [&](int) { return chat("spread"); }},
      {"fal submission", 4, [&](int i) { return submit("spread", "spread-" + std::to_string(i)); }},
  };
  for (const auto &route : routes) {
    SCOPED_TRACE(route.name);
    int passed = 0;
    for (int i = 0; i < route.perMinute * 3; ++i) {
      Reply r = sendTo(proxies[i % 3]->port(), route.request(i));
      ASSERT_TRUE(r.status == 200u || r.status == 429u) << r.body;
      passed += r.status == 200u;
    }
    EXPECT_EQ(passed, route.perMinute);
  }
  EXPECT_EQ(submitted, 4);
  // Another user still has the whole bound.
  EXPECT_EQ(sendTo(proxies[1]->port(), chat("other")).status, 200u);
}

TEST_F(SharedPaidWork, ASubmissionRetriedOnAnotherInstanceIsReplayedEvenWhileItRuns) {
  if (!redis.available()) ORVEL_SKIP_WITHOUT_COMPONENT() << "redis-server is not installed";
  auto proxies = instances(2, {});
  // The retry reaches the second instance while fal still holds the first.
  held = true;
  auto first = std::async(std::launch::async, [&] { return sendTo(proxies[0]->port(), submit("u", "job-1")); });
  ASSERT_TRUE(eventually([&] { return submitted == 1; }));
  auto retry = std::async(std::launch::async, [&] { return sendTo(proxies[1]->port(), submit("u", "job-1")); });
  EXPECT_EQ(retry.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "it waits for the first";
  held = false;
  Reply original = first.get();
  ASSERT_EQ(original.status, 200u) << original.body;
  EXPECT_EQ(retry.get().body, original.body);
  // And once it has finished, from either instance.
  EXPECT_EQ(sendTo(proxies[1]->port(), submit("u", "job-1")).body, original.body);
  EXPECT_EQ(sendTo(proxies[0]->port(), submit("u", "job-1")).body, original.body);
  EXPECT_EQ(submitted, 1);
  // The same id of another user is their own job.
  EXPECT_NE(sendTo(proxies[1]->port(), submit("v", "job-1")).body, original.body);
  EXPECT_EQ(submitted, 2);
}

TEST_F(SharedPaidWork, AStoreThatIsAwayRefusesPaidWorkWhilePollsGoOnUntilItIsBack) {
  if (!redis.available()) ORVEL_SKIP_WITHOUT_COMPONENT() << "redis-server is not installed";
  auto proxies = instances(1, {});
  auto &proxy = *proxies[0];
  Reply job = sendTo(proxy.port(), submit("u", "before"));
  ASSERT_EQ(job.status, 200u) << job.body;
  const std::string poll = "/proxyFal?action=status&model=" + kSora + "&requestId=" + job.json().value("request_id", "");

  redis.stop();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (Request paid : {chat("u"), submit("u", "during-" + std::to_string(i))}) {
      Reply r = sendTo(proxy.port(), paid);
      EXPECT_EQ(r.status, 503u) << r.body;
      EXPECT_EQ(r.json()["error"].value("code", ""), "server_busy") << r.body;
      EXPECT_FALSE(r.header("retry-after").empty());
    }
    EXPECT_EQ(sendTo(proxy.port(), signer.get(poll, "u")).status, 200u);
  }
  EXPECT_EQ(submitted, 1) << "nothing reached fal meanwhile";

  ASSERT_TRUE(redis.start());
  // Every worker's connection comes back (a client retries after a 503).
  int attempt = 0;
  ASSERT_TRUE(eventually([&] {
    return sendTo(proxy.port(), chat("u")).status == 200u &&
           sendTo(proxy.port(), submit("u", "after-" + std::to_string(++attempt))).status == 200u &&
           sendTo(proxy.port(), chat("u")).status == 200u;
  })) << proxy.output();
  // Said once each way, the return once every worker's connection is back.
  EXPECT_TRUE(eventually([&] { return lines(proxy.output(), "shared store reachable again") == 1u; })) << proxy.output();
  EXPECT_EQ(lines(proxy.output(), "shared store unreachable"), 1u) << proxy.output();
  EXPECT_EQ(lines(proxy.output(), "shared store reachable again"), 1u) << proxy.output();
}

TEST_F(SharedPaidWork, AStreamKeepsItsPlaceWhileItsInstanceLivesAndADeadInstanceFreesIt) {
  if (!redis.available()) ORVEL_SKIP_WITHOUT_COMPONENT() << "redis-server is not installed";
  std::atomic<int> open{0};
  backends->upstream.on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    if (ex.request.body.find("\"stream\":true") == std::string::npos) {
      co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
      co_return;
    }
    ++open;
    co_await ex.beginStream();
    co_await ex.chunk("event: message_start\ndata: {\"type\":\"message_start\"}\n\n");
    co_await ex.waitForPeerClose();
    --open;
  });
  auto proxies = instances(2, {{"TEXT_CALLS_CONCURRENT", "1"}, {"SHARED_STORE_PLACE_LEASE_SECONDS", "3"}});
  Request stream = signer.textRequest(
      "anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"stream", true}}, "streamer");
  StreamingClient first(proxies[0]->port(), stream);
  ASSERT_EQ(first.status(), 200u);
  ASSERT_TRUE(eventually([&] { return open == 1; }));

  // Three leases later the live stream still holds the user's one place
  // (watched over that time: the lease's length is the behaviour here).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  while (std::chrono::steady_clock::now() < until) {
    Reply r = sendTo(proxies[1]->port(), chat("streamer"));
    ASSERT_EQ(r.status, 429u) << r.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // Its instance dies without giving the place back; the lease frees it.
  proxies[0].reset();
  EXPECT_TRUE(eventually([&] { return sendTo(proxies[1]->port(), chat("streamer")).status == 200u; }));
}
