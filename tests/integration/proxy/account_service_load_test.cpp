// What the proxy asks of the account service: a failed look-up is asked
// again at the next call, the account functions are bounded per user and per
// client address, and answers that cannot have changed (a refused send, a
// repeated export) cost no new look-up. Against the real orvel-proxy process
// and a loopback account service that counts its look-ups.
#include <ctime>

#include <gtest/gtest.h>

#include "email_link_state.h"

#include "fake_account_service.h"
#include "fake_smtp_server.h"
#include "proxy_process.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

class AccountServiceLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
    });
    for (const char *uid : {"user-1", "user-2", "user-3", "user-4"}) service.addUser(uid);
  }

  Env env(Env extra = {}) const {
    for (auto &[name, value] : service.env()) extra.emplace(name, value);
    extra.emplace("SMTP_URL", "smtp://127.0.0.1:" + std::to_string(smtp.port()));
    extra.emplace("MAIL_FROM", "no-reply@orvel.example");
    return extra;
  }

  Request chat(const std::string &uid) const {
    return signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64}},
                              uid);
  }
  Request call(const std::string &uid, const std::string &name, const json &data, const std::string &forwardedFor = {}) const {
    Request req = signer.post("/" + name, json{{"data", data}}.dump(), uid);
    if (!forwardedFor.empty()) req.set("X-Forwarded-For", forwardedFor);
    return req;
  }
  static json result(const Reply &r) {
    auto j = r.json();
    return j.is_object() ? j.value("result", json()) : json();
  }

  std::shared_ptr<Backends> backends = std::make_shared<Backends>();
  FakeAccountService service{backends->upstream};
  FakeSmtpServer smtp;
  ProxyHarness signer{backends};
};

} // namespace

TEST_F(AccountServiceLoadTest, AFailedLookIsAskedAgainAtTheNextPaidCall) {
  ProxyProcess proxy(backends, env());
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  service.failLookups(1);
  Reply r = sendTo(proxy.port(), chat("user-1"));
  EXPECT_GE(r.status, 502u) << r.body;
  EXPECT_LE(r.status, 503u) << r.body;
  // The service is back: the next call asks again instead of keeping the failure.
  r = sendTo(proxy.port(), chat("user-1"));
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(service.lookups(), 2);
  // An answer is kept for its minute.
  EXPECT_EQ(sendTo(proxy.port(), chat("user-1")).status, 200u);
  EXPECT_EQ(service.lookups(), 2);
  EXPECT_EQ(backends->upstream.count("/anthropic"), 2u);
}

TEST_F(AccountServiceLoadTest, EachUserAndEachClientAddressHasABoundOnAccountCalls) {
  // Nothing kept between calls: every admitted export asks the service.
  ProxyProcess proxy(backends, env({{"ACCOUNT_CALLS_PER_MINUTE", "3"},
                                    {"ACCOUNT_CALLS_PER_CLIENT_PER_MINUTE", "5"},
                                    {"ACCOUNT_STATUS_TTL_SECONDS", "0"},
                                    {"FORWARDED_FOR_HOPS", "1"}}));
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  struct Case {
    const char *uid;
    const char *client;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"user-1", "203.0.113.1", true},
      {"user-1", "203.0.113.1", true},
      {"user-1", "203.0.113.1", true},
      // The user's bound, from any address.
      {"user-1", "203.0.113.1", false},
      {"user-1", "198.51.100.9", false},
      // The address's bound, for any user; a refused call counted nowhere.
      {"user-2", "203.0.113.1", true},
      {"user-2", "203.0.113.1", true},
      {"user-3", "203.0.113.1", false},
      {"user-3", "198.51.100.9", true},
  };
  int admitted = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto &c = cases[i];
    Reply r = sendTo(proxy.port(), call(c.uid, "exportUserData", nullptr, c.client));
    if (c.admitted) {
      ++admitted;
      EXPECT_EQ(r.status, 200u) << r.body;
      EXPECT_EQ(result(r)["data"]["uid"], c.uid) << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 429u) << r.body;
    EXPECT_EQ(r.json()["error"]["status"], "RESOURCE_EXHAUSTED") << r.body;
    const int retryAfter = std::atoi(r.header("retry-after").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
  }
  EXPECT_EQ(service.lookups(), admitted);
}

TEST_F(AccountServiceLoadTest, AnswersThatCannotHaveChangedCostNoNewLookUp) {
  ProxyProcess proxy(backends, env());
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  const long long now = std::time(nullptr);
  // user-2 was sent a code elsewhere half a minute ago; user-3 is locked out
  // after five wrong codes.
  EmailLinkState sentElsewhere;
  sentElsewhere.pendingEmail = "two@example.com";
  sentElsewhere.issuedAt = now - 30;
  sentElsewhere.sends = {now - 30};
  service.setCustomAttributes("user-2", sentElsewhere.mergedInto(""));
  EmailLinkState lockedOut = sentElsewhere;
  lockedOut.pendingEmail = "three@example.com";
  lockedOut.failedAttempts = 5;
  lockedOut.failuresSince = now - 60;
  service.setCustomAttributes("user-3", lockedOut.mergedInto(""));

  const json tryAgainInAMinute = {{"success", false}, {"error", "Too many requests. Try again in 1 minute."}};
  struct Case {
    const char *name;
    Request request;
    json answer;
  };
  const std::vector<Case> cases = {
      {"send refused by the record", call("user-2", "sendEmailVerificationCode", {{"email", "two@example.com"}}),
       tryAgainInAMinute},
      {"check while locked out",
       call("user-3", "verifyEmailCode", {{"email", "three@example.com"}, {"code", "12345678"}}),
       {{"success", false}, {"error", "Too many failed attempts. Please request a new code."}}},
      {"send while locked out",
       call("user-3", "sendEmailVerificationCode", {{"email", "three@example.com"}}),
       {{"success", false}, {"error", "Too many requests. Try again in 59 minutes."}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int before = service.lookups();
    EXPECT_EQ(result(sendTo(proxy.port(), c.request)), c.answer);
    EXPECT_EQ(result(sendTo(proxy.port(), c.request)), c.answer);
    EXPECT_LE(service.lookups() - before, 1);
  }

  // A send this instance made, and its refused repeat.
  const int before = service.lookups();
  ASSERT_EQ(result(sendTo(proxy.port(), call("user-1", "sendEmailVerificationCode", {{"email", "one@example.com"}}))),
            (json{{"success", true}}));
  EXPECT_EQ(result(sendTo(proxy.port(), call("user-1", "sendEmailVerificationCode", {{"email", "one@example.com"}}))),
            tryAgainInAMinute);
  EXPECT_EQ(smtp.mails().size(), 1u);
  EXPECT_EQ(service.lookups() - before, 1);

  // An export is asked once; a change this instance makes shows at once.
  const json first = result(sendTo(proxy.port(), call("user-4", "exportUserData", nullptr)));
  EXPECT_EQ(first["data"]["linkedEmail"], nullptr) << first;
  EXPECT_EQ(result(sendTo(proxy.port(), call("user-4", "exportUserData", nullptr))), first);
  EXPECT_EQ(service.lookups() - before, 2);
  ASSERT_EQ(result(sendTo(proxy.port(), call("user-4", "sendEmailVerificationCode", {{"email", "four@example.com"}}))),
            (json{{"success", true}}));
  const json after = result(sendTo(proxy.port(), call("user-4", "exportUserData", nullptr)));
  EXPECT_EQ(after["data"]["pendingEmail"], "four@example.com") << after;
}
