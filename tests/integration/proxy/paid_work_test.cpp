// Bounds on paid work against the real orvel-proxy process, with its state
// in memory and in a real shared store (redis-server): a fal submission
// holds its place until fal answers, with or without X-Request-Id; a call
// refused for the bound at once or a refused submission counts for
// nothing; a retry is either replayed or counted, never neither; and paid
// work is bounded per client address and per the accounts using one.
#include <gtest/gtest.h>

#include <future>

#include "proxy_process.h"
#include "raw_connection.h"
#include "support/redis_server.h"
#include "support/required_component.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;
using orvel::test::RedisServer;

namespace {

const std::string kSora = "fal-ai%2Fsora-2%2Ftext-to-video";
const std::string kSoraPath = "/fal/fal-ai/sora-2/text-to-video";

std::string soraBody(const std::string &prompt) {
  return json{{"prompt", prompt}, {"resolution", "720p"}, {"aspect_ratio", "16:9"}, {"duration", 4}}.dump();
}

std::string errorCode(const Reply &r) {
  auto j = r.json();
  return j.is_object() && j.contains("error") && j["error"].is_object() ? j["error"].value("code", "") : "";
}

// fal's queue: each submission gets an id of its own; while `held`, they
// wait for it to open.
struct FalQueue {
  std::atomic<int> submitted{0};
  std::atomic<int> waiting{0};
  std::atomic<bool> held{false};

  void serve(FakeUpstream &up) {
    up.on(kSoraPath, [this](FakeExchange &ex) -> Task<void> {
      const int n = ++submitted;
      ++waiting;
      net::steady_timer tick(co_await net::this_coro::executor);
      while (held) {
        tick.expires_after(std::chrono::milliseconds(5));
        co_await tick.async_wait(use_nothrow);
      }
      --waiting;
      co_await ex.respond(200, json{{"request_id", "764cabcf-b745-4b3e-ae38-" + std::to_string(100000000000 + n)}}.dump());
    });
    up.on("/fal/fal-ai/sora-2/requests/",
          [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"status":"IN_PROGRESS"})"); });
    up.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
    });
  }
};

std::size_t submissionsOf(const FakeUpstream &up, const std::string &prompt) {
  std::size_t n = 0;
  for (const auto &r : up.requests()) n += r.target == kSoraPath && r.body.find('"' + prompt + '"') != std::string::npos;
  return n;
}

// One proxy, its paid-work state in memory or in a store of its own.
class PaidWork : public ::testing::TestWithParam<bool> {
protected:
  bool shared() const { return GetParam(); }

  // Empty when the store this run needs is missing (the test then skips).
  std::unique_ptr<ProxyProcess> start(Env env) {
    if (shared()) {
      redis = std::make_unique<RedisServer>();
      if (!redis->available()) return nullptr;
      env["SHARED_STORE_URL"] = redis->url();
    }
    auto proxy = std::make_unique<ProxyProcess>(backends, env);
    EXPECT_NE(proxy->port(), 0) << proxy->output();
    return proxy;
  }

  Request submit(const std::string &uid, const std::optional<std::string> &requestId, const std::string &prompt,
                 const std::string &model = kSora) const {
    Request req = signer.post("/proxyFal?action=submit&model=" + model, soraBody(prompt), uid);
    if (requestId) req.set("X-Request-Id", *requestId);
    else req.erase("X-Request-Id");
    return req;
  }
  Request chat(const std::string &uid, const std::string &forwardedFor = {}) const {
    Request req = signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}}, uid);
    if (!forwardedFor.empty()) req.set("X-Forwarded-For", forwardedFor);
    return req;
  }

  std::shared_ptr<Backends> backends = std::make_shared<Backends>();
  ProxyHarness signer{backends};
  FalQueue fal;
  std::unique_ptr<RedisServer> redis;

  void SetUp() override { fal.serve(backends->upstream); }
};

#define START_OR_SKIP(proxy, env)                                                                                                \
  auto proxy = start(env);                                                                                                       \
  if (!proxy) ORVEL_SKIP_WITHOUT_COMPONENT() << "redis-server is not installed";                                                 \
  ASSERT_NE(proxy->port(), 0)

} // namespace

TEST_P(PaidWork, ASubmissionHoldsItsPlaceUntilFalAnswersWithOrWithoutRequestId) {
  START_OR_SKIP(proxy, (Env{{"FAL_SUBMITS_CONCURRENT", "2"}, {"FAL_SUBMITS_PER_MINUTE", "100"}}));
  struct Case {
    const char *name;
    std::optional<std::string> firstId, secondId, thirdId;
  };
  const Case cases[] = {
      {"with X-Request-Id", "hold-1", "hold-2", "hold-3"},
      {"without X-Request-Id", std::nullopt, std::nullopt, std::nullopt},
      {"mixed", "mixed-1", std::nullopt, "mixed-3"},
  };
  int user = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "holder-" + std::to_string(++user);
    fal.held = true;
    auto first = std::async(std::launch::async, [&] { return sendTo(proxy->port(), submit(uid, c.firstId, uid)); });
    auto second = std::async(std::launch::async, [&] { return sendTo(proxy->port(), submit(uid, c.secondId, uid)); });
    ASSERT_TRUE(eventually([&] { return fal.waiting == 2; }));
    // Both places are taken while fal has not answered.
    Reply third = sendTo(proxy->port(), submit(uid, c.thirdId, uid));
    EXPECT_EQ(third.status, 429u) << third.body;
    EXPECT_EQ(errorCode(third), "rate_limited") << third.body;
    EXPECT_EQ(third.header("retry-after"), "2");
    fal.held = false;
    EXPECT_EQ(first.get().status, 200u);
    EXPECT_EQ(second.get().status, 200u);
    EXPECT_EQ(submissionsOf(backends->upstream, uid), 2u);
    // Answered, they give their places back.
    ASSERT_TRUE(eventually([&] { return sendTo(proxy->port(), submit(uid, c.thirdId, uid)).status == 200u; }));
  }
}

TEST_P(PaidWork, SubmissionsWithoutRequestIdCountInTheMinute) {
  START_OR_SKIP(proxy, (Env{{"FAL_SUBMITS_PER_MINUTE", "3"}}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sendTo(proxy->port(), submit("bare", std::nullopt, "bare")).status, 200u) << i;
  Reply refused = sendTo(proxy->port(), submit("bare", std::nullopt, "bare"));
  EXPECT_EQ(refused.status, 429u) << refused.body;
  const int wait = std::atoi(refused.header("retry-after").c_str());
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 60);
  EXPECT_EQ(submissionsOf(backends->upstream, "bare"), 3u);
}

TEST_P(PaidWork, ACallRefusedForTheBoundAtOnceIsNotCountedInTheMinute) {
  START_OR_SKIP(proxy, (Env{{"FAL_SUBMITS_CONCURRENT", "1"}, {"FAL_SUBMITS_PER_MINUTE", "3"}}));
  fal.held = true;
  auto first = std::async(std::launch::async, [&] { return sendTo(proxy->port(), submit("busy", "busy-0", "busy")); });
  ASSERT_TRUE(eventually([&] { return fal.waiting == 1; }));
  for (int i = 1; i <= 5; ++i) {
    Reply refused = sendTo(proxy->port(), submit("busy", "busy-" + std::to_string(i), "busy"));
    EXPECT_EQ(refused.status, 429u) << refused.body;
    EXPECT_NE(refused.errorMessage().find("at once"), std::string::npos) << refused.body;
  }
  fal.held = false;
  ASSERT_EQ(first.get().status, 200u);
  // The minute holds one call: two more fit, whatever was refused meanwhile.
  EXPECT_EQ(sendTo(proxy->port(), submit("busy", "busy-6", "busy")).status, 200u);
  EXPECT_EQ(sendTo(proxy->port(), submit("busy", "busy-7", "busy")).status, 200u);
  Reply full = sendTo(proxy->port(), submit("busy", "busy-8", "busy"));
  EXPECT_EQ(full.status, 429u);
  EXPECT_NE(full.errorMessage().find("try again in"), std::string::npos) << full.body;
  EXPECT_EQ(submissionsOf(backends->upstream, "busy"), 3u);
}

TEST_P(PaidWork, RefusedSubmissionsCountForNothing) {
  START_OR_SKIP(proxy, (Env{{"FAL_SUBMITS_PER_MINUTE", "2"}}));
  struct Case {
    const char *name;
    Request request;
    unsigned status;
  };
  auto withBody = [&](const std::string &body) {
    Request r = submit("refused", "bad", "refused");
    r.body() = body;
    r.prepare_payload();
    return r;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 4; ++i) {
    cases.push_back(
        {"a model not allowed", submit("refused", "m" + std::to_string(i), "refused", "fal-ai%2Funknown-model"), 403});
    cases.push_back({"a cost field past the app's", withBody(R"({"prompt":"p","duration":600})"), 400});
    cases.push_back({"no JSON", withBody("{not json"), 400});
  }
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = sendTo(proxy->port(), c.request);
    EXPECT_EQ(r.status, c.status) << r.body;
  }
  EXPECT_EQ(sendTo(proxy->port(), submit("refused", "good-1", "refused")).status, 200u);
  EXPECT_EQ(sendTo(proxy->port(), submit("refused", "good-2", "refused")).status, 200u);
  EXPECT_EQ(submissionsOf(backends->upstream, "refused"), 2u);
}

// A retry whose entry leaves the cache (the user's share of one evicts it)
// just as it arrives is either replayed or counted as a new job: a user's
// jobs never pass the minute's bound.
TEST_P(PaidWork, ARetryIsReplayedOrCountedNeverNeither) {
  START_OR_SKIP(
      proxy, (Env{{"FAL_SUBMITS_PER_MINUTE", "2"}, {"FAL_SUBMITS_CONCURRENT", "10"}, {"SUBMIT_REPLAY_ENTRIES_PER_USER", "1"}}));
  for (int trial = 0; trial < 16; ++trial) {
    SCOPED_TRACE(trial);
    const std::string uid = "racer-" + std::to_string(trial);
    Reply original = sendTo(proxy->port(), submit(uid, "a", uid));
    ASSERT_EQ(original.status, 200u) << original.body;
    // The retry of "a" and a new submission "b" arrive together.
    RawConnection retry(proxy->port()), other(proxy->port());
    const std::string retryBytes = wire(submit(uid, "a", uid)), otherBytes = wire(submit(uid, "b", uid));
    ASSERT_TRUE(retry.send(retryBytes.substr(0, retryBytes.size() - 1)));
    ASSERT_TRUE(other.send(otherBytes.substr(0, otherBytes.size() - 1)));
    ASSERT_TRUE(retry.send(retryBytes.substr(retryBytes.size() - 1)));
    ASSERT_TRUE(other.send(otherBytes.substr(otherBytes.size() - 1)));
    Reply retried = retry.read(), fresh = other.read();
    EXPECT_LE(submissionsOf(backends->upstream, uid), 2u) << "a job no bound counted";
    // The retry replays the first answer, or is refused as a third job.
    if (retried.status == 200u) EXPECT_EQ(retried.body, original.body);
    else EXPECT_EQ(retried.status, 429u) << retried.body;
    EXPECT_TRUE(fresh.status == 200u || fresh.status == 429u) << fresh.body;
  }
}

TEST_P(PaidWork, PaidCallsAreBoundedPerClientAddressAndItsSlash64) {
  START_OR_SKIP(proxy, (Env{{"PAID_CALLS_PER_ADDRESS_PER_MINUTE", "4"}, {"FORWARDED_FOR_HOPS", "1"}}));
  struct Case {
    const char *name;
    std::vector<std::string> fillers; // four calls, each by an account of its own
    std::string refused;              // then this one is over the bound
    std::string elsewhere;            // and this one is not
  };
  const Case cases[] = {
      {"IPv4", {"198.51.100.7", "198.51.100.7", "198.51.100.7", "198.51.100.7"}, "198.51.100.7", "198.51.100.8"},
      {"IPv6 /64",
       {"2001:db8:1:2::5", "2001:db8:1:2::6", "2001:db8:1:2:aaaa::1", "2001:db8:1:2::5"},
       "2001:db8:1:2:ffff::9",
       "2001:db8:1:3::1"},
  };
  int user = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.fillers.size(); ++i) {
      const std::string uid = "office-" + std::to_string(++user);
      // Chats and submissions count together.
      Request r = i % 2 ? chat(uid, c.fillers[i]) : submit(uid, std::nullopt, uid);
      if (i % 2 == 0) r.set("X-Forwarded-For", c.fillers[i]);
      EXPECT_EQ(sendTo(proxy->port(), r).status, 200u) << i;
    }
    Reply refused = sendTo(proxy->port(), chat("office-" + std::to_string(++user), c.refused));
    EXPECT_EQ(refused.status, 429u) << refused.body;
    EXPECT_NE(refused.errorMessage().find("network address"), std::string::npos) << refused.body;
    const int wait = std::atoi(refused.header("retry-after").c_str());
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 60);
    EXPECT_EQ(sendTo(proxy->port(), chat("office-" + std::to_string(++user), c.elsewhere)).status, 200u);
  }
}

TEST_P(PaidWork, AccountsStartingPaidWorkAreBoundedPerAddressPerHour) {
  START_OR_SKIP(proxy, (Env{{"PAID_ACCOUNTS_PER_ADDRESS_PER_HOUR", "3"}, {"FORWARDED_FOR_HOPS", "1"}}));
  const std::string home = "203.0.113.9";
  for (const char *uid : {"a", "b", "c"}) EXPECT_EQ(sendTo(proxy->port(), chat(uid, home)).status, 200u) << uid;
  for (int i = 0; i < 3; ++i) {
    Reply refused = sendTo(proxy->port(), chat("d", home));
    EXPECT_EQ(refused.status, 429u) << refused.body;
    EXPECT_NE(refused.errorMessage().find("accounts"), std::string::npos) << refused.body;
    EXPECT_GT(std::atoi(refused.header("retry-after").c_str()), 60) << refused.header("retry-after");
  }
  // The accounts already counted go on; the fourth may work from elsewhere.
  EXPECT_EQ(sendTo(proxy->port(), chat("a", home)).status, 200u);
  EXPECT_EQ(sendTo(proxy->port(), chat("d", "203.0.113.10")).status, 200u);
}

INSTANTIATE_TEST_SUITE_P(State, PaidWork, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "InTheSharedStore" : "InMemory"; });
