/*
 * Checks ApiProxyConfig two ways: the proxy endpoint URLs with their query encoding, and token
 * refresh against a ScriptedCredentials double. Each test gets a fresh credentials object that it
 * shares with the config under test. Through it the test scripts tokens, errors and holds, and
 * reads back how many requests the config made. The base-URL override variable is unset before and
 * after every test, so a value one test puts in the environment never reaches the next. The
 * refresh tests use probe and waitUntil to watch coroutines that have not finished yet.
 */
#include "services/api/api_proxy_config.h"

#include "core/errors.h"
#include "orvel_build_settings.h"
#include "support/async_helpers.h"
#include "unit/services/api/scripted_credentials.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Member order matters here: credentials is declared before proxy, so it is constructed first and
// the initialiser of proxy reads a built pointer.
class ApiProxyConfigTest : public ::testing::Test {
protected:
  void SetUp() override { qunsetenv(ApiProxyConfig::kBaseUrlOverrideVariable); }
  void TearDown() override { qunsetenv(ApiProxyConfig::kBaseUrlOverrideVariable); }
  std::shared_ptr<ScriptedCredentials> credentials = std::make_shared<ScriptedCredentials>();
  ApiProxyConfig proxy{credentials};
};

} // namespace

TEST_F(ApiProxyConfigTest, EndpointsComeFromTheBuildSettings) {
  // The expected base is region-project.domain taken from the build settings, so the test follows
  // any change to those settings instead of fixing a host.
  const QString base = QStringLiteral("https://%1-%2.%3")
                           .arg(QLatin1String(build::kFunctionsRegion), QLatin1String(build::kFirebaseProjectId),
                                QLatin1String(build::kFunctionsDomain));
  EXPECT_EQ(proxy.textProxyUrl(), base + "/proxyText");
  EXPECT_EQ(proxy.imageProxyUrl(), base + "/proxyImage");
  EXPECT_EQ(proxy.falProxyUrl(), base + "/proxyFal");
  // The model id goes through queryEncode: its slash becomes %2F while dots and dashes stay as
  // they are.
  EXPECT_EQ(proxy.falSubmitUrl("fal-ai/veo3.1"), base + "/proxyFal?action=submit&model=fal-ai%2Fveo3.1");
  // The environment is the composition root's to read, once: the endpoints
  // of a config never follow it.
  qputenv(ApiProxyConfig::kBaseUrlOverrideVariable, "http://127.0.0.1:8080");
  EXPECT_EQ(proxy.textProxyUrl(), base + "/proxyText");
}

TEST_F(ApiProxyConfigTest, StatusUrlEncodesSlashesAndSpaces) {
  // A space in the request id becomes '+' (form style, not %20), and every slash in the model path
  // becomes %2F; the parameters come in the order action, model, requestId.
  const QString url = proxy.falStatusUrl("fal-ai/minimax/hailuo-02", "req 42");
  EXPECT_TRUE(url.endsWith("/proxyFal?action=status&model=fal-ai%2Fminimax%2Fhailuo-02&requestId=req+42")) << url.toStdString();
}

TEST_F(ApiProxyConfigTest, QueryEncodingKeepsOnlyTheUnreservedSet) {
  // Letters, digits and -_.!~*'() pass through unchanged.
  EXPECT_EQ(ApiProxyConfig::queryEncode("aZ09-_.!~*'()"), "aZ09-_.!~*'()");
  // Traced: ' ' becomes +, & becomes %26, = becomes %3D, / becomes %2F, ? becomes %3F, + becomes
  // %2B and % becomes %25, so a literal + or % survives a round trip.
  EXPECT_EQ(ApiProxyConfig::queryEncode("a b&c=d/e?f+g%"), "a+b%26c%3Dd%2Fe%3Ff%2Bg%25");
  // Non-ASCII text is encoded as its UTF-8 bytes, two for é and three for €, each written as
  // uppercase %XX.
  EXPECT_EQ(ApiProxyConfig::queryEncode(QString::fromUtf8("é€")), "%C3%A9%E2%82%AC");
}

TEST_F(ApiProxyConfigTest, BaseUrlAcceptsLoopbackHttpAndHttpsOnly) {
  struct Case {
    const char *value;
    const char *expectedText; // nullptr: refused
  };
  // Each value is tried both ways. The static environment reader answers nullopt for a refused
  // value, while the constructor throws. A trailing slash is trimmed, and a path is kept in front
  // of /proxyText.
  const Case cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/proxyText"},
      {"http://localhost:9000/base", "http://localhost:9000/base/proxyText"},
      {"https://proxy.example.test", "https://proxy.example.test/proxyText"},
      {"http://192.0.2.10:8080", nullptr}, // the ID token would cross a network in the clear
      {"ftp://127.0.0.1", nullptr},
      {"not a url", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    // From the environment: an unusable one is ignored.
    qputenv(ApiProxyConfig::kBaseUrlOverrideVariable, c.value);
    const auto fromEnvironment = ApiProxyConfig::baseUrlOverride();
    // Handed in: an unusable one is refused.
    std::optional<QString> handedIn;
    // handedIn stays empty only when the constructor throws, so the EXPECT_FALSE(handedIn) below
    // also shows that a refusal went through this catch with the expected text.
    try {
      handedIn = ApiProxyConfig(nullptr, QString::fromLatin1(c.value)).textProxyUrl();
    } catch (const AppException &e) {
      EXPECT_EQ(e.textForm(),
                "Invalid argument(s): ApiProxyConfig: the proxy's base URL needs https, or http to a loopback host");
    }
    if (c.expectedText) {
      ASSERT_TRUE(fromEnvironment);
      // The override comes back without an endpoint, so /proxyText is appended here to compare it
      // against the same expectation as the constructed config.
      EXPECT_EQ(*fromEnvironment + "/proxyText", QString::fromLatin1(c.expectedText));
      EXPECT_EQ(handedIn, QString::fromLatin1(c.expectedText));
    } else {
      EXPECT_FALSE(fromEnvironment);
      EXPECT_FALSE(handedIn);
    }
  }
}

TEST_F(ApiProxyConfigTest, OverlappingRefreshesShareOneForcedRequest) {
  // holdIdToken keeps the ID-token request pending until release(), so the second refresh arrives
  // while the first is still in flight.
  credentials->holdIdToken = true;
  auto first = probe(proxy.refreshAuthToken());
  auto second = probe(proxy.refreshAuthToken());
  // Only one request went out: the second caller joined the first instead of starting its own.
  EXPECT_EQ(credentials->idTokenRequests, 1);
  EXPECT_FALSE(first->done);
  credentials->release();
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(*first->value, "id-token-1");
  EXPECT_EQ(*second->value, "id-token-1");
  // The shared request forces a refresh, and the attestation token is fetched once for it, not
  // once per caller.
  EXPECT_TRUE(credentials->lastForceRefresh);
  EXPECT_EQ(credentials->idTokenRequests, 1);
  EXPECT_EQ(credentials->appCheckRequests, 1);
  EXPECT_EQ(proxy.cachedToken(), "id-token-1");
  EXPECT_EQ(proxy.appCheckToken(), "app-check-1");

  // Settled: the next call refreshes anew.
  credentials->idToken = QStringLiteral("id-token-2");
  // With the first refresh settled the slot is free again, so this call issues a second request
  // and receives the new token.
  auto third = probe(proxy.refreshAuthToken());
  ASSERT_TRUE(waitUntil([&] { return third->done; }));
  EXPECT_EQ(*third->value, "id-token-2");
  EXPECT_EQ(credentials->idTokenRequests, 2);
}

TEST_F(ApiProxyConfigTest, FailuresReachEveryWaiterAndFreeTheSlot) {
  // A successful refresh first puts id-token-1 in the cache, so the failure steps below can show
  // whether they keep it or clear it.
  auto ok = probe(proxy.refreshAuthToken());
  ASSERT_TRUE(waitUntil([&] { return ok->done; }));

  // The ID-token request fails: its error to both callers, the token kept.
  credentials->holdIdToken = true;
  credentials->idTokenError = std::make_exception_ptr(Exception("network down"));
  auto a = probe(proxy.refreshAuthToken());
  auto b = probe(proxy.refreshAuthToken());
  credentials->release();
  ASSERT_TRUE(waitUntil([&] { return a->done && b->done; }));
  EXPECT_EQ(errorText(a->error), "Exception: network down");
  EXPECT_EQ(errorText(b->error), "Exception: network down");
  // A thrown error leaves the cached token as it was.
  EXPECT_EQ(proxy.cachedToken(), "id-token-1");

  // An empty token clears it.
  credentials->idTokenError = nullptr;
  // Unlike a thrown error, an empty token both fails the refresh and clears the cache.
  credentials->idToken = QString();
  auto empty = probe(proxy.refreshAuthToken());
  ASSERT_TRUE(waitUntil([&] { return empty->done; }));
  EXPECT_EQ(errorText(empty->error), "Bad state: ApiProxyConfig: token refresh returned empty");
  EXPECT_EQ(proxy.cachedToken(), "");

  // Signed out.
  credentials->idToken = QStringLiteral("id-token-3");
  // A good refresh first, so that clearing the cache below is visible against a non-empty one.
  auto fine = probe(proxy.refreshAuthToken());
  ASSERT_TRUE(waitUntil([&] { return fine->done; }));
  credentials->signedIn = false;
  auto out = probe(proxy.refreshAuthToken());
  ASSERT_TRUE(waitUntil([&] { return out->done; }));
  EXPECT_EQ(errorText(out->error), "Bad state: ApiProxyConfig: user not authenticated");
  EXPECT_EQ(proxy.cachedToken(), "");
}

TEST_F(ApiProxyConfigTest, AppCheckFailureIsIgnoredAndAnOldTokenKept) {
  // A missing attestation token is not an error: the refresh succeeds and appCheckToken() stays
  // empty.
  credentials->appCheck = std::nullopt;
  auto first = probe(proxy.refreshAuthToken());
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  EXPECT_FALSE(first->error);
  EXPECT_EQ(proxy.appCheckToken(), "");

  credentials->appCheck = QStringLiteral("app-check-7");
  auto second = probe(proxy.refreshAuthToken());
  ASSERT_TRUE(waitUntil([&] { return second->done; }));
  // When the attestation request throws, the refresh still succeeds and the token from the second
  // refresh is kept.
  credentials->appCheckError = std::make_exception_ptr(Exception("attestation unavailable"));
  auto third = probe(proxy.refreshAuthToken());
  ASSERT_TRUE(waitUntil([&] { return third->done; }));
  EXPECT_FALSE(third->error);
  EXPECT_EQ(proxy.appCheckToken(), "app-check-7");
}
