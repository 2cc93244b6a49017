// The account functions of several instances agree through the shared
// store: a deletion through one is refused by the other at once, wrong codes
// guessed in parallel on both are bounded once in all, and the mail limits
// per address and in total count once for both. Two real orvel-proxy
// processes, a real redis-server, a loopback account service and mail server.
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "fake_account_service.h"
#include "fake_smtp_server.h"
#include "proxy_process.h"
#include "support/redis_server.h"
#include "support/required_component.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;
using orvel::test::RedisServer;

namespace {

class SharedAccountStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!redis.available()) ORVEL_SKIP_WITHOUT_COMPONENT() << "redis-server is not installed";
    backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
    });
    for (int i = 1; i <= 8; ++i) service.addUser("user-" + std::to_string(i));
  }

  // Two instances on one store; `extra` for both.
  void start(Env extra = {}) {
    for (auto &[name, value] : service.env()) extra.emplace(name, value);
    extra.emplace("SMTP_URL", "smtp://127.0.0.1:" + std::to_string(smtp.port()));
    extra.emplace("MAIL_FROM", "no-reply@orvel.example");
    extra.emplace("SHARED_STORE_URL", redis.url());
    a = std::make_unique<ProxyProcess>(backends, extra);
    b = std::make_unique<ProxyProcess>(backends, extra);
    ASSERT_NE(a->port(), 0) << a->output();
    ASSERT_NE(b->port(), 0) << b->output();
  }

  Request chat(const std::string &uid) const {
    return signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64}},
                              uid);
  }
  json call(ProxyProcess &p, const std::string &uid, const std::string &name, const json &data) const {
    auto j = sendTo(p.port(), signer.post("/" + name, json{{"data", data}}.dump(), uid)).json();
    return j.is_object() ? j.value("result", json()) : json();
  }
  static json failure(const char *message) { return {{"success", false}, {"error", message}}; }

  RedisServer redis;
  std::shared_ptr<Backends> backends = std::make_shared<Backends>();
  FakeAccountService service{backends->upstream};
  FakeSmtpServer smtp;
  ProxyHarness signer{backends};
  std::unique_ptr<ProxyProcess> a, b;
};

const json kOk = {{"success", true}};

} // namespace

TEST_F(SharedAccountStateTest, ADeletionThroughOneInstanceIsRefusedByTheOtherAtOnce) {
  start();
  // The other instance has just looked at the account: its look would stand for a minute.
  ASSERT_EQ(sendTo(b->port(), chat("user-1")).status, 200u);
  ASSERT_EQ(call(*a, "user-1", "deleteUserData", nullptr), kOk);
  Reply r = sendTo(b->port(), chat("user-1"));
  EXPECT_EQ(r.status, 401u) << r.body;
  EXPECT_NE(r.errorMessage().find("no longer exists"), std::string::npos) << r.body;
  EXPECT_EQ(sendTo(b->port(), chat("user-2")).status, 200u);
  EXPECT_EQ(backends->upstream.count("/anthropic"), 2u);
}

TEST_F(SharedAccountStateTest, WrongCodesGuessedOnBothInstancesAreBoundedOnceInAll) {
  start({{"ACCOUNT_CALLS_PER_MINUTE", "1000"}});
  const std::string email = "guessed@example.com";
  ASSERT_EQ(call(*a, "user-1", "sendEmailVerificationCode", {{"email", email}}), kOk);
  std::smatch m;
  const std::string mail = smtp.mails().at(0).data;
  ASSERT_TRUE(std::regex_search(mail, m, std::regex("code is ([0-9]{8})\\.")));
  const std::string wrong = m[1].str() == "00000000" ? "11111111" : "00000000";

  std::vector<std::future<json>> guesses;
  for (int i = 0; i < 40; ++i)
    guesses.push_back(std::async(std::launch::async, [&, i] {
      return call(i % 2 ? *a : *b, "user-1", "verifyEmailCode", {{"email", email}, {"code", wrong}});
    }));
  int compared = 0; // answers only a comparison gives
  bool locked = false;
  auto tally = [&](const json &r) {
    if (r == failure("Invalid verification code")) ++compared;
    else if (r == failure("Too many failed attempts. Please request a new code.")) locked = true;
    else EXPECT_EQ(r, failure("Another verification is in progress. Please try again."));
  };
  for (auto &g : guesses) tally(g.get());
  // Then one at a time, on either instance, until the lock-out.
  for (int i = 0; i < 10 && !locked; ++i)
    tally(call(i % 2 ? *a : *b, "user-1", "verifyEmailCode", {{"email", email}, {"code", wrong}}));
  // Five comparisons in all, the fifth answered with the lock-out.
  EXPECT_TRUE(locked);
  EXPECT_EQ(compared, 4);
  // Locked on both, the right code included.
  for (ProxyProcess *p : {a.get(), b.get()})
    EXPECT_EQ(call(*p, "user-1", "verifyEmailCode", {{"email", email}, {"code", m[1].str()}}),
              failure("Too many failed attempts. Please request a new code."));
}

TEST_F(SharedAccountStateTest, MailLimitsCountOnceForBothInstances) {
  start({{"MAIL_SENDS_PER_MINUTE", "3"}});
  struct Case {
    ProxyProcess *instance;
    const char *uid;
    const char *email;
    json answer;
  };
  const json tryAgain = failure("Too many requests. Try again in 1 minute.");
  const std::vector<Case> cases = {
      {a.get(), "user-1", "shared@example.com", kOk},
      // The same address from another user on the other instance.
      {b.get(), "user-2", "shared@example.com", tryAgain},
      // A refused send counted nowhere: two more fit the cap of three.
      {b.get(), "user-3", "three@example.com", kOk},
      {a.get(), "user-4", "four@example.com", kOk},
      {b.get(), "user-5", "five@example.com", tryAgain},
      {a.get(), "user-6", "six@example.com", tryAgain},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(call(*cases[i].instance, cases[i].uid, "sendEmailVerificationCode", {{"email", cases[i].email}}), cases[i].answer);
  }
  EXPECT_EQ(smtp.mails().size(), 3u);
}

TEST_F(SharedAccountStateTest, AStoreThatCannotAnswerRefusesMailAndPaidWorkWithRetryAfter) {
  start();
  redis.stop();
  for (ProxyProcess *p : {a.get(), b.get()}) {
    Reply send = sendTo(p->port(),
                        signer.post("/sendEmailVerificationCode", json{{"data", {{"email", "x@example.com"}}}}.dump(), "user-1"));
    EXPECT_EQ(send.status, 503u) << send.body;
    EXPECT_FALSE(send.header("retry-after").empty());
    Reply paid = sendTo(p->port(), chat("user-2"));
    EXPECT_EQ(paid.status, 503u) << paid.body;
  }
  EXPECT_TRUE(smtp.mails().empty());
  EXPECT_EQ(backends->upstream.count("/anthropic"), 0u);
}
