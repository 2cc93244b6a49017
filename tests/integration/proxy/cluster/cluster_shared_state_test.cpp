// What three instances behind the balancer must agree on, through the
// deployment proxy/run-cluster starts (a real redis-server, three real
// orvel-proxy processes, nginx round robin in front) with the instances'
// peers faked on loopback. The requests are the ones the app's services
// build, made here by the proxy tests' builders.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "cluster_deployment.h"
#include "fake_account_service.h"
#include "fake_smtp_server.h"
#include "raw_connection.h"
#include "support/required_component.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

const std::string kSora = "fal-ai%2Fsora-2%2Ftext-to-video";
const std::string kSoraPath = "/fal/fal-ai/sora-2/text-to-video";
const json kOk = {{"success", true}};

json failure(const char *message) { return {{"success", false}, {"error", message}}; }

class ClusterSharedState : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *tool : {"redis-server", "nginx"})
      if (!installed(tool)) ORVEL_SKIP_WITHOUT_COMPONENT() << tool << " is not installed (scripts/setup)";
    backends->upstream.on(kSoraPath, [this](FakeExchange &ex) -> Task<void> {
      const int n = ++submitted;
      co_await ex.respond(200, json{{"request_id", "764cabcf-b745-4b3e-ae38-" + std::to_string(100000000000 + n)}}.dump());
    });
    backends->upstream.on("/fal/fal-ai/sora-2/requests/",
                          [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"status":"IN_PROGRESS"})"); });
    backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
    });
    for (int i = 1; i <= 4; ++i) service.addUser("user-" + std::to_string(i));
  }

  // The deployment, every instance with `extra`.
  void start(Env extra = {}) {
    for (auto &[name, value] : service.env()) extra.emplace(name, value);
    extra.emplace("SMTP_URL", "smtp://127.0.0.1:" + std::to_string(smtp.port()));
    extra.emplace("MAIL_FROM", "no-reply@orvel.example");
    cluster = std::make_unique<ClusterDeployment>(*backends, extra);
    ASSERT_NE(cluster->port(), 0) << cluster->output();
    ASSERT_EQ(cluster->instances().size(), 3u) << cluster->output();
  }

  Reply send(Request request) const { return sendTo(cluster->port(), std::move(request)); }
  Request submit(const std::string &uid, const std::string &requestId) const {
    Request req = signer.post("/proxyFal?action=submit&model=" + kSora,
                              R"({"prompt":"a cat","resolution":"720p","aspect_ratio":"16:9","duration":4})", uid);
    req.set("X-Request-Id", requestId);
    return req;
  }
  Request chat(const std::string &uid) const {
    return signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64}},
                              uid);
  }
  json call(const std::string &uid, const std::string &name, const json &data) const {
    auto j = send(signer.post("/" + name, json{{"data", data}}.dump(), uid)).json();
    return j.is_object() ? j.value("result", json()) : json();
  }
  // Requests to `path` each instance has answered.
  std::vector<std::size_t> answered(const std::string &path) const {
    std::vector<std::size_t> out;
    for (const auto &instance : cluster->instances()) out.push_back(requestsLogged(instance, path));
    return out;
  }
  // Whether each instance comes to have answered at least `n` requests to
  // `path` (an answer is logged just after it is written).
  bool eachAnswered(const std::string &path, std::size_t n) const {
    return eventually([&] {
      for (auto count : answered(path))
        if (count < n) return false;
      return true;
    });
  }

  std::shared_ptr<Backends> backends = std::make_shared<Backends>();
  FakeAccountService service{backends->upstream};
  FakeSmtpServer smtp;
  ProxyHarness signer{backends};
  std::unique_ptr<ClusterDeployment> cluster;
  std::atomic<int> submitted{0};
};

std::size_t total(const std::vector<std::size_t> &counts) {
  std::size_t n = 0;
  for (auto c : counts) n += c;
  return n;
}

} // namespace

TEST_F(ClusterSharedState, ASubmissionWhoseAnswerIsLostIsReplayedByAnotherInstance) {
  start();
  // The answer is written, and the client never reads it.
  {
    RawConnection lost(cluster->port());
    ASSERT_TRUE(lost.send(wire(submit("user-1", "lost-1"))));
    ASSERT_TRUE(eventually([&] { return total(answered("/proxyFal")) == 1u; })) << cluster->output();
  }
  const auto first = answered("/proxyFal");
  ASSERT_EQ(submitted, 1);

  // The app retries with the same id; round robin takes it elsewhere.
  Reply retry = send(submit("user-1", "lost-1"));
  ASSERT_EQ(retry.status, 200u) << retry.body;
  EXPECT_EQ(retry.json().value("status", ""), "in_queue") << retry.body;
  ASSERT_TRUE(eventually([&] { return total(answered("/proxyFal")) == 2u; }));
  const auto after = answered("/proxyFal");
  for (std::size_t i = 0; i < first.size(); ++i)
    if (first[i] == 1u) EXPECT_EQ(after[i], 1u) << "the retry went to the instance that lost the answer";
  // Every instance replays the same job.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(submit("user-1", "lost-1")).body, retry.body);
  EXPECT_TRUE(eachAnswered("/proxyFal", 1));
  EXPECT_EQ(submitted, 1) << "one job at fal";
  // Its poll answers on whichever instance it reaches.
  const std::string poll = "/proxyFal?action=status&model=" + kSora + "&requestId=" + retry.json().value("request_id", "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(signer.get(poll, "user-1")).status, 200u);
}

TEST_F(ClusterSharedState, OneUsersPaidCallsMeetTheBoundsOnceNotOncePerInstance) {
  start({{"TEXT_CALLS_PER_MINUTE", "5"}, {"FAL_SUBMITS_PER_MINUTE", "4"}});
  struct Route {
    const char *name;
    const char *path;
    int perMinute;
    std::function<Request(int)> request;
  };
  const Route routes[] = {
      {"chat", "/proxyText", 5, [&](int) { return chat("user-1"); }},
      {"fal submission", "/proxyFal", 4, [&](int i) { return submit("user-1", "spread-" + std::to_string(i)); }},
  };
  for (const auto &route : routes) {
    SCOPED_TRACE(route.name);
    int passed = 0;
    for (int i = 0; i < route.perMinute * 3; ++i) {
      Reply r = send(route.request(i));
      ASSERT_TRUE(r.status == 200u || r.status == 429u) << r.body;
      passed += r.status == 200u;
    }
    EXPECT_EQ(passed, route.perMinute);
    // Every instance took its part of them.
    EXPECT_TRUE(eachAnswered(route.path, 1));
  }
  EXPECT_EQ(submitted, 4);
  EXPECT_EQ(backends->upstream.count("/anthropic"), 5u);
  EXPECT_EQ(send(chat("user-2")).status, 200u) << "another user has the whole bound";
}

TEST_F(ClusterSharedState, ACodeGuessedInParallelOnThreeInstancesIsLockedAfterFiveWrongOnesInAll) {
  start({{"ACCOUNT_CALLS_PER_MINUTE", "1000"}});
  const std::string email = "guessed@example.com";
  ASSERT_EQ(call("user-1", "sendEmailVerificationCode", {{"email", email}}), kOk);
  ASSERT_EQ(smtp.mails().size(), 1u);
  std::smatch m;
  const std::string mail = smtp.mails().at(0).data;
  ASSERT_TRUE(std::regex_search(mail, m, std::regex("code is ([0-9]{8})\\.")));
  const std::string wrong = m[1].str() == "00000000" ? "11111111" : "00000000";

  std::vector<std::future<json>> guesses;
  for (int i = 0; i < 60; ++i)
    guesses.push_back(std::async(std::launch::async, [&] {
      return call("user-1", "verifyEmailCode", {{"email", email}, {"code", wrong}});
    }));
  int compared = 0; // answers only a comparison gives
  bool locked = false;
  auto tally = [&](const json &r) {
    if (r == failure("Invalid verification code")) ++compared;
    else if (r == failure("Too many failed attempts. Please request a new code.")) locked = true;
    else EXPECT_EQ(r, failure("Another verification is in progress. Please try again."));
  };
  for (auto &g : guesses) tally(g.get());
  EXPECT_TRUE(eachAnswered("/verifyEmailCode", 1)) << "every instance was guessed on";
  // Then one at a time until the lock-out.
  for (int i = 0; i < 10 && !locked; ++i) tally(call("user-1", "verifyEmailCode", {{"email", email}, {"code", wrong}}));
  EXPECT_TRUE(locked);
  EXPECT_EQ(compared, 4) << "the fifth wrong one is answered with the lock-out";
  // Locked on every instance, the right code included.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call("user-1", "verifyEmailCode", {{"email", email}, {"code", m[1].str()}}),
              failure("Too many failed attempts. Please request a new code."));
}

TEST_F(ClusterSharedState, ADeletionThroughOneInstanceIsRefusedByTheOthersAtOnce) {
  start();
  // Every instance has just looked at the account: its look would stand for a
  // minute.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send(chat("user-1")).status, 200u);
  ASSERT_TRUE(eachAnswered("/proxyText", 1));
  ASSERT_EQ(call("user-1", "deleteUserData", nullptr), kOk);
  for (int i = 0; i < 3; ++i) {
    Reply r = send(chat("user-1"));
    EXPECT_EQ(r.status, 401u) << r.body;
    EXPECT_NE(r.errorMessage().find("no longer exists"), std::string::npos) << r.body;
  }
  EXPECT_TRUE(eachAnswered("/proxyText", 2)) << "each instance refused it once";
  EXPECT_EQ(backends->upstream.count("/anthropic"), 3u);
  EXPECT_EQ(send(chat("user-2")).status, 200u);
}

TEST_F(ClusterSharedState, AKilledStoreMakesPaidWork503WhilePollsAnswerUntilItIsStartedAgain) {
  // Bounds wide enough for the rounds of retries below.
  start({{"TEXT_CALLS_PER_MINUTE", "200"}, {"FAL_SUBMITS_PER_MINUTE", "200"}});
  Reply job = send(submit("user-1", "before"));
  ASSERT_EQ(job.status, 200u) << job.body;
  const std::string poll = "/proxyFal?action=status&model=" + kSora + "&requestId=" + job.json().value("request_id", "");

  cluster->killStore();
  // Alternating, so each instance is asked for both kinds.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    Reply r = send(i % 2 ? chat("user-1") : submit("user-1", "during-" + std::to_string(i)));
    EXPECT_EQ(r.status, 503u) << r.body;
    EXPECT_EQ(r.json()["error"].value("code", ""), "server_busy") << r.body;
    EXPECT_FALSE(r.header("retry-after").empty());
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(signer.get(poll, "user-1")).status, 200u);
  EXPECT_EQ(submitted, 1) << "nothing reached fal meanwhile";
  EXPECT_EQ(backends->upstream.count("/anthropic"), 0u);
  for (const auto &instance : cluster->instances())
    EXPECT_NE(readAll(instance.log).find("shared store unreachable"), std::string::npos) << instance.log;

  ASSERT_TRUE(cluster->restartStore()) << cluster->output();
  // Each instance comes back by itself: nine paid calls in a row pass, three
  // rounds of the balancer.
  int attempt = 0;
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < 9; ++i)
      if (send(i % 2 ? chat("user-1") : submit("user-1", "after-" + std::to_string(++attempt))).status != 200u) return false;
    return true;
  })) << cluster->output();
  for (const auto &instance : cluster->instances())
    EXPECT_TRUE(eventually([&] { return readAll(instance.log).find("shared store reachable again") != std::string::npos; }))
        << readAll(instance.log);
  EXPECT_EQ(sendTo(cluster->port(), signer.get(poll, "user-1")).status, 200u);
}
