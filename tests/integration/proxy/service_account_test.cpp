// The account functions outside the emulator: the admin API is called with an
// access token got for the service-account key (JWT bearer grant, RS256),
// here from loopback fakes of the token service and the admin API.
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "jwt.h"
#include "proxy_harness.h"
#include "url.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

struct KeyFile {
  explicit KeyFile(const std::string &content) {
    char name[] = "/tmp/orvel-service-account-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path = name;
    std::ofstream(path) << content;
  }
  ~KeyFile() { std::remove(path.c_str()); }
  std::string path;
};

std::string formField(const std::string &body, const std::string &name) {
  for (std::size_t start = 0; start <= body.size();) {
    auto end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    if (pair.rfind(name + "=", 0) == 0) return percentDecode(pair.substr(name.size() + 1), true).value_or("");
    start = end + 1;
  }
  return {};
}

// The token service and the admin API of a project with one user.
struct FakeGoogle {
  FakeGoogle(FakeUpstream &up, const TestKey &key, const ManualClock &clock) {
    tokenUri = up.baseUrl() + "/token";
    up.on("/token", [this, &key, &clock](FakeExchange &ex) -> Task<void> {
      const std::string &body = ex.request.body;
      auto jwt = Jwt::parse(formField(body, "assertion"));
      bool good = formField(body, "grant_type") == "urn:ietf:params:oauth:grant-type:jwt-bearer" && jwt &&
                  jwt->alg() == "RS256" && jwt->verifyRs256(key.key()) &&
                  jwt->payload.value("iss", "") == "proxy@orvel-test.iam.gserviceaccount.com" &&
                  jwt->payload.value("aud", "") == tokenUri &&
                  jwt->payload.value("scope", "").find("auth/identitytoolkit") != std::string::npos &&
                  jwt->payload.value("iat", 0ll) == clock.seconds() && jwt->payload.value("exp", 0ll) == clock.seconds() + 3600;
      if (!good) {
        co_await ex.respond(400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})");
        co_return;
      }
      ++issued;
      co_await ex.respond(
          200, json{{"access_token", "at-" + std::to_string(issued)}, {"expires_in", 3599}, {"token_type", "Bearer"}}.dump());
    });
    up.on("/idtk/v1/projects/orvel-test/accounts:lookup", [this](FakeExchange &ex) -> Task<void> {
      if (ex.request.header("authorization") != "Bearer at-" + std::to_string(issued)) {
        co_await ex.respond(401, R"({"error":{"code":401,"message":"UNAUTHENTICATED"}})");
        co_return;
      }
      auto asked = json::parse(ex.request.body);
      json users = json::array();
      if (asked["localId"][0] == "user-1")
        users.push_back({{"localId", "user-1"},
                         {"createdAt", "1765000000000"},
                         {"lastLoginAt", "1765000001000"},
                         {"passwordHash", "must-not-leave"},
                         {"providerUserInfo", json::array()}});
      co_await ex.respond(200, json{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", users}}.dump());
    });
  }

  std::string tokenUri;
  std::atomic<int> issued{0};
};

std::string keyJson(const TestKey &key, const std::string &tokenUri) {
  return json{{"type", "service_account"},
              {"project_id", kProject},
              {"private_key_id", key.kid()},
              {"private_key", key.privateKeyPem()},
              {"client_email", "proxy@orvel-test.iam.gserviceaccount.com"},
              {"token_uri", tokenUri}}
      .dump();
}

json callable(ProxyHarness &h, const std::string &name, const json &data, unsigned *status = nullptr) {
  Reply reply = h.send(h.post("/" + name, json{{"data", data}}.dump()));
  if (status) *status = reply.status;
  return reply.json();
}

} // namespace

TEST(ServiceAccount, AdminCallsCarryATokenThatIsFetchedOnceAndRenewedBeforeItExpires) {
  auto backends = std::make_shared<Backends>();
  TestKey serviceKey("sa-key-1");
  KeyFile file(keyJson(serviceKey, backends->upstream.baseUrl() + "/token"));
  // Exports are not kept here, so that each one makes an admin call.
  ProxyHarness h(backends, nullptr,
                 {{"SERVICE_ACCOUNT_KEY_FILE", file.path},
                  {"IDENTITY_TOOLKIT_BASE_URL", backends->upstream.baseUrl() + "/idtk"},
                  {"ACCOUNT_STATUS_TTL_SECONDS", "0"}});
  // The fake checks the assertion's times against the proxy's own clock.
  auto google = std::make_unique<FakeGoogle>(h.upstream(), serviceKey, h.clock());
  ManualClock *clock = &h.clock();

  json first = callable(h, "exportUserData", nullptr);
  EXPECT_EQ(first["result"]["data"]["uid"], "user-1") << first;
  EXPECT_EQ(first["result"]["data"]["createdAt"], "2025-12-06T05:46:40.000Z");
  EXPECT_EQ(first.dump().find("must-not-leave"), std::string::npos);
  EXPECT_EQ(callable(h, "exportUserData", nullptr)["result"]["success"], true);
  EXPECT_EQ(google->issued, 1);

  clock->advance(std::chrono::seconds(3599 - 5 * 60 - 1));
  EXPECT_EQ(callable(h, "exportUserData", nullptr)["result"]["success"], true);
  EXPECT_EQ(google->issued, 1);
  clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(callable(h, "exportUserData", nullptr)["result"]["success"], true);
  EXPECT_EQ(google->issued, 2);

  // Without a mail server no code is made or shown anywhere.
  json send = callable(h, "sendEmailVerificationCode", {{"email", "a@example.com"}});
  EXPECT_EQ(send["result"], (json{{"success", false}, {"error", "Email delivery is not available on this server"}}));
}

TEST(ServiceAccount, ARefusedKeyOrNoKeyAnswersUnavailable) {
  auto backends = std::make_shared<Backends>();
  TestKey serviceKey("sa-key-1");
  TestKey otherKey("sa-key-1"); // the key the token service does not know
  KeyFile file(keyJson(otherKey, backends->upstream.baseUrl() + "/token"));
  ProxyHarness h(
      backends, nullptr,
      {{"SERVICE_ACCOUNT_KEY_FILE", file.path}, {"IDENTITY_TOOLKIT_BASE_URL", backends->upstream.baseUrl() + "/idtk"}});
  FakeGoogle google(h.upstream(), serviceKey, h.clock());
  unsigned status = 0;
  json refused = callable(h, "exportUserData", nullptr, &status);
  EXPECT_EQ(status, 503u);
  EXPECT_EQ(refused["error"]["status"], "UNAVAILABLE") << refused;
  EXPECT_EQ(google.issued, 0);
  EXPECT_EQ(h.upstream().count("/idtk"), 0u);

  ProxyHarness unconfigured(backends);
  json none = callable(unconfigured, "deleteUserData", nullptr, &status);
  EXPECT_EQ(status, 503u);
  EXPECT_NE(none["error"]["message"].get<std::string>().find("not configured"), std::string::npos) << none;
}
