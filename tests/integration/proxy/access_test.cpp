// Who may call: Firebase ID tokens, the Auth emulator's unsigned tokens, App
// Check policies and the key-set cache behind them.
#include <memory>

#include <gtest/gtest.h>

#include "one_shot_event.h"
#include "proxy_harness.h"
#include "raw_connection.h"
#include "url.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;

namespace {

// Every chat sent upstream gets one text block back, so the proxy's access checks alone decide
// each status.
void answerOk(ProxyHarness &h) {
  h.upstream().on("/anthropic", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"content":[{"type":"text","text":"hi"}]})");
  });
}

// A minimal Anthropic chat for the given uid; the tests below replace or remove its Authorization
// or App Check header.
Request chat(ProxyHarness &h, const std::string &uid = "user-1") {
  return h.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", nlohmann::json::array()}}, uid);
}

struct TokenCase {
  const char *name;
  std::function<std::string(ProxyHarness &)> token; // empty: no Authorization header
  unsigned status;
};

// A case whose token is empty drops the Authorization header; any other token is sent as a Bearer
// token.
void expectCases(ProxyHarness &h, const std::vector<TokenCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Request req = chat(h);
    std::string token = c.token(h);
    if (token.empty()) req.erase(http::field::authorization);
    else req.set(http::field::authorization, "Bearer " + token);
    Reply reply = h.send(req);
    EXPECT_EQ(reply.status, c.status);
    // A 401 must name "unauthenticated" in the error body, not merely carry the status.
    if (c.status == 401) EXPECT_NE(reply.errorMessage().find("unauthenticated"), std::string::npos) << reply.body;
  }
}

// Starts from the harness's valid claims and applies one change before signing with the project's
// real key, so the changed claim is the only possible reason for a refusal.
std::string signedWith(ProxyHarness &h, const std::function<void(nlohmann::json &)> &change) {
  auto claims = h.idClaims();
  change(claims);
  return h.backends().idKey.sign({}, claims);
}

} // namespace

TEST(IdTokens, OnlyAValidTokenOfTheProjectPasses) {
  ProxyHarness h;
  answerOk(h);
  TestKey impostor("id-key-1"); // same key id, different key
  TestKey stranger("unknown-kid");
  // Thirteen cases, of which only "valid" should pass.
  expectCases(
      h,
      {
          {"valid", [](ProxyHarness &h) { return h.idToken(); }, 200},
          {"no header", [](ProxyHarness &) { return std::string(); }, 401},
          {"not a token", [](ProxyHarness &) { return std::string("abc.def"); }, 401},
          {"expired", [](ProxyHarness &h) { return signedWith(h, [&](auto &c) { c["exp"] = h.clock().seconds() - 1; }); }, 401},
          {"issued in the future",
           [](ProxyHarness &h) { return signedWith(h, [&](auto &c) { c["iat"] = h.clock().seconds() + 3600; }); }, 401},
          {"wrong audience", [](ProxyHarness &h) { return signedWith(h, [](auto &c) { c["aud"] = "other-project"; }); }, 401},
          {"wrong issuer",
           [](ProxyHarness &h) {
             return signedWith(h, [](auto &c) { c["iss"] = "https://securetoken.google.com/other-project"; });
           },
           401},
          {"empty subject", [](ProxyHarness &h) { return signedWith(h, [](auto &c) { c["sub"] = ""; }); }, 401},
          {"no expiry", [](ProxyHarness &h) { return signedWith(h, [](auto &c) { c.erase("exp"); }); }, 401},
          {"bad signature", [&](ProxyHarness &h) { return impostor.sign({}, h.idClaims()); }, 401},
          {"unknown key id", [&](ProxyHarness &h) { return stranger.sign({}, h.idClaims()); }, 401},
          {"alg none outside emulator mode", [](ProxyHarness &h) { return unsignedToken(h.idClaims()); }, 401},
          {"HS256",
           [](ProxyHarness &h) {
             // Signed with the project's own key, yet refused because its header names HS256.
             return h.backends().idKey.sign({{"alg", "HS256"}}, h.idClaims());
           },
           401},
      });
  // Exactly one request reached upstream: every refusal stopped at the proxy.
  EXPECT_EQ(h.upstream().count("/anthropic"), 1u);
}

TEST(IdTokens, EmulatorModeAcceptsUnsignedTokensButStillChecksClaims) {
  // The emulator's admin API is a fake here that knows user-1: paid routes
  // ask it whether the account still stands.
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/identity",
                        [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"users":[{"localId":"user-1"}]})"); });
  // Setting authEmulatorHost turns on emulator mode, and the identity lookups are pointed at the
  // fake above.
  ProxyHarness h(backends, [&](ProxyConfig &c) {
    c.authEmulatorHost = "127.0.0.1:9099";
    c.identityToolkitBaseUrl = *Url::parse(backends->upstream.baseUrl() + "/identity");
  });
  answerOk(h);
  // Emulator mode waives the signature only; expiry and audience are still checked.
  expectCases(h, {
                     {"unsigned", [](ProxyHarness &h) { return unsignedToken(h.idClaims()); }, 200},
                     {"signed", [](ProxyHarness &h) { return h.idToken(); }, 200},
                     {"unsigned, expired",
                      [](ProxyHarness &h) {
                        auto c = h.idClaims();
                        c["exp"] = h.clock().seconds() - 10;
                        return unsignedToken(c);
                      },
                      401},
                     {"unsigned, other project",
                      [](ProxyHarness &h) {
                        auto c = h.idClaims();
                        c["aud"] = "other-project";
                        return unsignedToken(c);
                      },
                      401},
                 });
}

TEST(IdTokens, KeySetIsCachedForItsMaxAgeAndFetchedOnceUnderConcurrency) {
  ProxyHarness h;
  answerOk(h);
  OneShotEvent release;
  // The key set is held until release fires, then served with a max-age of 3600 s.
  h.keys().on("/idkeys", [&](FakeExchange &ex) -> Task<void> {
    co_await release.wait();
    nlohmann::json set = {{h.backends().idKey.kid(), h.backends().idKey.certificatePem()}};
    co_await ex.respond(200, set.dump(), "application/json", {{"Cache-Control", "public, max-age=3600"}});
  });

  // Six users, each within their own limit of chats at once.
  std::vector<std::unique_ptr<RawConnection>> calls;
  bool sent = true;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::make_unique<RawConnection>(h.port()));
    // The send comes before "&& sent", so every connection still sends after an earlier one
    // failed.
    sent = calls.back()->send(wire(chat(h, "user-" + std::to_string(i)))) && sent;
  }
  // A request read in full goes straight on to the key set: with every one
  // read while the first fetch is held, any that fetched on its own would be
  // at the key host too. Released either way, so that a failure ends the
  // requests too.
  for (auto &c : calls) sent = c->takenInWithin() && sent;
  // Waits for at least one fetch to arrive before counting.
  const bool fetching = eventually([&] { return h.keys().count("/idkeys") > 0; });
  const auto fetchesWhileHeld = h.keys().count("/idkeys");
  release.fire();
  ASSERT_TRUE(sent && fetching);
  // Six requests in flight, yet only one fetch.
  EXPECT_EQ(fetchesWhileHeld, 1u);
  for (auto &c : calls) EXPECT_EQ(c->read().status, 200u);
  EXPECT_EQ(h.keys().count("/idkeys"), 1u);

  // 3500 s is still inside the 3600 s max-age, so the cached set is used.
  h.clock().advance(std::chrono::seconds(3500));
  EXPECT_EQ(h.send(chat(h)).status, 200u);
  EXPECT_EQ(h.keys().count("/idkeys"), 1u);
  // 3601 s in total, past the max-age, so a second fetch is made.
  h.clock().advance(std::chrono::seconds(101));
  EXPECT_EQ(h.send(chat(h)).status, 200u);
  EXPECT_EQ(h.keys().count("/idkeys"), 2u);
}

TEST(IdTokens, UnreachableKeySetAnswers503) {
  ProxyHarness h;
  answerOk(h);
  // The key host answers 500, and the proxy reports 503 upstream_unavailable instead of refusing
  // the caller with 401.
  h.keys().on("/idkeys", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(500, "oops", "text/plain"); });
  Reply reply = h.send(chat(h));
  EXPECT_EQ(reply.status, 503u);
  EXPECT_NE(reply.errorMessage().find("upstream_unavailable"), std::string::npos);
}

// App Check failures answer 403 with app_check_failed, unlike the 401 of a bad ID token.
TEST(AppCheck, RequiredPolicyRefusesMissingAndFlawedTokens) {
  ProxyHarness h;
  answerOk(h);
  TestKey impostor("ac-key-1");
  auto withClaims = [](const std::function<void(nlohmann::json &)> &change) {
    return [change](ProxyHarness &h) {
      auto c = h.appCheckClaims();
      change(c);
      return h.backends().appCheckKey.sign({}, c);
    };
  };
  struct Case {
    const char *name;
    std::function<std::string(ProxyHarness &)> token;
    unsigned status;
  };
  std::vector<Case> cases = {
      {"valid", [](ProxyHarness &h) { return h.appCheckToken(); }, 200},
      {"missing", [](ProxyHarness &) { return std::string(); }, 403},
      {"expired", withClaims([](auto &c) { c["exp"] = c["iat"].template get<long long>() - 1; }), 403},
      {"wrong issuer", withClaims([](auto &c) { c["iss"] = "https://firebaseappcheck.googleapis.com/999"; }), 403},
      {"wrong audience", withClaims([](auto &c) {
         // An audience list that leaves out this project.
         c["aud"] = {"projects/999", "projects/other"};
       }),
       403},
      {"bad signature", [&](ProxyHarness &h) { return impostor.sign({}, h.appCheckClaims()); }, 403},
      {"alg none", [](ProxyHarness &h) { return unsignedToken(h.appCheckClaims()); }, 403},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Request req = chat(h);
    std::string token = c.token(h);
    if (token.empty()) req.erase("X-Firebase-AppCheck");
    else req.set("X-Firebase-AppCheck", token);
    Reply reply = h.send(req);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) EXPECT_NE(reply.errorMessage().find("app_check_failed"), std::string::npos) << reply.body;
  }
}

TEST(AppCheck, OptionalPolicyLetsAMissingTokenPassButNotABadOne) {
  // With appCheckRequired false, a missing header is allowed, but a token that is present is still
  // verified.
  ProxyHarness h(nullptr, [](ProxyConfig &c) { c.appCheckRequired = false; });
  answerOk(h);
  Request missing = chat(h);
  missing.erase("X-Firebase-AppCheck");
  EXPECT_EQ(h.send(missing).status, 200u);

  Request bad = chat(h);
  bad.set("X-Firebase-AppCheck", unsignedToken(h.appCheckClaims()));
  Reply reply = h.send(bad);
  EXPECT_EQ(reply.status, 403u);
  EXPECT_NE(reply.errorMessage().find("app_check_failed"), std::string::npos);
}
