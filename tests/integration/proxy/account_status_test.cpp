// The paid routes ask whether the caller's account still stands: after
// "deleteUserData", or once the account is disabled or deleted elsewhere, its
// still valid ID token relays nothing more. Against the real orvel-proxy
// process and the real Auth emulator.
#include <gtest/gtest.h>
#include "support/required_component.h"

#include "emulator_accounts.h"
#include "proxy_process.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

class AccountStatusTest : public ::testing::Test {
protected:
  void SetUp() override {
    accounts = EmulatorAccounts::fromEnvironment();
    if (!accounts)
      ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set (run under tests/support/with-auth-emulator.sh)";
    // The same `Backends` serve the spawned proxy process, so `upstream` counts show what the
    // process actually forwarded.
    backends = std::make_shared<Backends>();
    // Canned replies for each paid route, so an admitted call returns 200 without any real
    // provider.
    backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
    });
    backends->upstream.on("/openai", [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"created":1,"data":[{"b64_json":"iVBORw0KGgo="}]})");
    });
    backends->upstream.on("/fal/", [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"request_id":"764cabcf-b745-4b3e-ae38-1200304cf451"})");
    });
    // `signer` only builds requests. `as` then replaces their Authorization with the emulator
    // user's ID token.
    signer = std::make_unique<ProxyHarness>(backends, nullptr, emulatorEnv());
  }

  // Sets the project and emulator host over any keys of the same name in `extra`.
  Env emulatorEnv(Env extra = {}) const {
    extra["FIREBASE_PROJECT_ID"] = kEmulatorProject;
    extra["FIREBASE_AUTH_EMULATOR_HOST"] = accounts->host();
    return extra;
  }

  // Overwrites whatever Authorization header the request already had.
  Request as(const EmulatorUser &u, Request req) const {
    req.set(http::field::authorization, "Bearer " + u.idToken);
    return req;
  }
  Request chat(const EmulatorUser &u) const {
    return as(u, signer->textRequest("anthropic",
                                     {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64000}}));
  }
  Request image(const EmulatorUser &u) const {
    Request req = signer->post("/proxyImage", json{{"model", "gpt-image-1.5"},
                                                   {"prompt", "p"},
                                                   {"n", 1},
                                                   {"size", "1024x1024"},
                                                   {"quality", "high"},
                                                   {"output_format", "png"}}
                                                  .dump());
    req.set("X-Provider", "gptimage");
    return as(u, req);
  }
  // The caller chooses the request id, so a case can resend an id used before deletion.
  Request falSubmit(const EmulatorUser &u, const std::string &requestId) const {
    Request req = signer->post("/proxyFal?action=submit&model=fal-ai%2Fsora-2%2Ftext-to-video",
                               R"({"prompt":"a cat","resolution":"720p","aspect_ratio":"16:9","duration":4})");
    req.set("X-Request-Id", requestId);
    return as(u, req);
  }
  Request call(const EmulatorUser &u, const std::string &name, const json &data) const {
    return as(u, signer->post("/" + name, json{{"data", data}}.dump()));
  }

  // Returns "" when the body is not an object or has no "error" object, so comparisons fail
  // instead of throwing.
  static std::string errorCode(const Reply &r) {
    auto j = r.json();
    return j.is_object() && j.contains("error") && j["error"].is_object() ? j["error"].value("code", "") : "";
  }

  std::optional<EmulatorAccounts> accounts;
  std::shared_ptr<Backends> backends;
  std::unique_ptr<ProxyHarness> signer;
};

} // namespace

TEST_F(AccountStatusTest, AfterDeleteUserDataTheSameTokenGetsNoPaidWork) {
  ProxyProcess proxy(backends, emulatorEnv());
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  const auto user = accounts->signUp();
  const auto bystander = accounts->signUp();

  ASSERT_EQ(sendTo(proxy.port(), chat(user)).status, 200u);
  // Both kinds of paid work go through before deletion.
  ASSERT_EQ(sendTo(proxy.port(), falSubmit(user, "before")).status, 200u);
  ASSERT_EQ(sendTo(proxy.port(), call(user, "deleteUserData", nullptr)).json()["result"]["success"], true);
  // A snapshot of the upstream count; the refused cases must leave it unchanged.
  const auto forwarded = backends->upstream.requests().size();

  struct Case {
    const char *name;
    Request request;
  };
  const std::vector<Case> cases = {
      {"chat", chat(user)},
      {"image", image(user)},
      {"fal submit", falSubmit(user, "after")},
      // Even a retry of a submission made before the deletion.
      {"fal retry", falSubmit(user, "before")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = sendTo(proxy.port(), c.request);
    EXPECT_EQ(r.status, 401u) << r.body;
    EXPECT_EQ(errorCode(r), "unauthenticated") << r.body;
    // Deletion is reported as the account no longer existing, not as a bad token.
    EXPECT_NE(r.errorMessage().find("no longer exists"), std::string::npos) << r.body;
  }
  EXPECT_EQ(backends->upstream.requests().size(), forwarded);
  // Only the caller's account is affected; another user's token still works.
  EXPECT_EQ(sendTo(proxy.port(), chat(bystander)).status, 200u);
}

TEST_F(AccountStatusTest, AccountsDisabledOrDeletedElsewhereAreRefusedOnceTheLastLookIsOld) {
  // No caching: every paid call asks the account service.
  ProxyProcess proxy(backends, emulatorEnv({{"ACCOUNT_STATUS_TTL_SECONDS", "0"}}));
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  const auto disabled = accounts->signUp();
  const auto deleted = accounts->signUp();
  ASSERT_EQ(sendTo(proxy.port(), chat(disabled)).status, 200u);
  ASSERT_EQ(sendTo(proxy.port(), chat(deleted)).status, 200u);
  // Changed directly in the emulator, outside the proxy, while the tokens stay valid.
  accounts->disable(disabled.uid);
  accounts->remove(deleted.uid);

  Reply r = sendTo(proxy.port(), chat(disabled));
  EXPECT_EQ(r.status, 401u) << r.body;
  EXPECT_NE(r.errorMessage().find("disabled"), std::string::npos) << r.body;
  r = sendTo(proxy.port(), falSubmit(deleted, "x"));
  EXPECT_EQ(r.status, 401u) << r.body;
  EXPECT_NE(r.errorMessage().find("no longer exists"), std::string::npos) << r.body;
  // The deleted user's submission never reached the upstream route.
  EXPECT_EQ(backends->upstream.count("/fal/"), 0u);
}

TEST_F(AccountStatusTest, TheLookIsKeptForAMinutePerUser) {
  // An in-process harness whose clock the test can move, unlike `ProxyProcess`.
  ProxyHarness proxy(backends, nullptr, emulatorEnv());
  const auto user = accounts->signUp();
  ASSERT_EQ(proxy.send(chat(user)).status, 200u);
  // The account is disabled after the first look, which is then kept.
  accounts->disable(user.uid);
  // Within the minute the last look stands; then the account is asked again.
  proxy.clock().advance(std::chrono::seconds(59));
  // At 59 seconds the kept look still admits the call.
  EXPECT_EQ(proxy.send(chat(user)).status, 200u);
  proxy.clock().advance(std::chrono::seconds(1));
  // At exactly 60 seconds the account is looked up again and found disabled.
  EXPECT_EQ(proxy.send(chat(user)).status, 401u);
  // The first call and the 59-second call were forwarded; the refused third was not.
  EXPECT_EQ(backends->upstream.count("/anthropic"), 2u);
}

// Without the account service no paid call is made, and the client is told
// to come back (503), not that the service answered wrongly (502); the
// account functions say the same.
TEST(AccountStatus, AnAccountServiceThatCannotBeReachedAnswers503) {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, "{}"); });
  unsigned short closed = 0;
  {
    net::io_context io;
    // Binding to port 0 picks a free port. The acceptor closes at the end of the block, leaving no
    // listener from this test on that port.
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    closed = acceptor.local_endpoint().port();
  }
  // The only setting is an emulator host with no listener behind it.
  const Env env = {{"FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1:" + std::to_string(closed)}};
  ProxyProcess proxy(backends, env);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Reply chat =
      sendTo(proxy.port(), signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}}));
  // 503, not 502: the account service could not be reached, so the client is told to come back
  // later.
  EXPECT_EQ(chat.status, 503u) << chat.body;
  // The account functions answer in the callable error form with UNAVAILABLE.
  Reply exported = sendTo(proxy.port(), signer.post("/exportUserData", R"({"data":null})"));
  EXPECT_EQ(exported.status, 503u) << exported.body;
  EXPECT_EQ(exported.json()["error"]["status"], "UNAVAILABLE") << exported.body;
  // No paid call reached the upstream route while accounts could not be checked.
  EXPECT_EQ(backends->upstream.count("/anthropic"), 0u);
}
