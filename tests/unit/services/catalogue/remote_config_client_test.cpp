/*
 * Tests the Remote Config client end to end against the fake backend over loopback, with virtual
 * time and the in-memory keychain store. It checks the shape of the registration, fetch, renewal
 * and stream requests. It covers reuse of the stored installation and its renewal, and throttling
 * by the minimum fetch interval. It also covers template states and HTTP failures and the fetch
 * timeout. The rest tests the live-update stream: message splitting, reconnect delays, fetching an
 * announced version, and stopping.
 */
#include "catalogue_test_support.h"
#include "fake_remote_config_backend.h"
#include "platform/firebase/remote_config_client.h"
#include "platform/firebase/remote_config_exception.h"
#include "platform/firebase/remote_config_realtime.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using namespace std::chrono_literals;

class RemoteConfigClientTest : public ::testing::Test {
protected:
  // Every client uses the same options and the same store, so a later client reuses the identity
  // an earlier one stored.
  std::shared_ptr<RemoteConfigClient> makeClient() { return test::makeRemoteConfig(backend.options()); }
  Json bodyOf(const test::FakeHttpRequest &r) { return Json::parse(r.body.toStdString()); }

  test::VirtualTime time;
  test::StoreFixture store;
  test::FakeRemoteConfigBackend backend;
};

TEST_F(RemoteConfigClientTest, RegistersThenFetchesWithTheAppsKeyAndToken) {
  backend.setTemplate(QMap<QString, QString>{{"claude_models", "[1]"}}, 7);
  auto client = makeClient();
  // Defaults answer before any fetch.
  test::drive(time, client->setDefaults({{"claude_models", "[0]"}, {"fal_models", "[2]"}}));
  EXPECT_EQ(client->getString("claude_models"), QStringLiteral("[0]"));
  EXPECT_TRUE(test::drive(time, client->fetchAndActivate()));

  ASSERT_EQ(backend.registrationCount(), 1);
  const auto reg = backend.requestsTo("/installations").first();
  EXPECT_EQ(reg.path, "/v1/projects/orvel-test/installations");
  EXPECT_EQ(reg.header("x-goog-api-key"), "test-api-key");
  const Json regBody = bodyOf(reg);
  const QString fid = QString::fromStdString(regBody["fid"].get<std::string>());
  // A 22-character fid: the first character is c to f, then 21 URL-safe characters.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[c-f][A-Za-z0-9_-]{21}\\z")).match(fid).hasMatch()) << fid.toStdString();
  EXPECT_EQ(regBody["authVersion"], "FIS_v2");
  EXPECT_EQ(regBody["appId"], "1:100000000001:ios:0123456789abcdef");

  ASSERT_EQ(backend.fetchCount(), 1);
  const auto fetch = backend.requestsTo(":fetch").first();
  // The fetch path uses the project number from the appId, while registration uses the project id.
  EXPECT_EQ(QByteArray::fromPercentEncoding(fetch.path), "/v1/projects/100000000001/namespaces/firebase:fetch");
  EXPECT_EQ(fetch.method, "POST");
  EXPECT_EQ(fetch.header("X-Goog-Api-Key"), "test-api-key");
  EXPECT_EQ(fetch.header("X-Goog-Firebase-Installations-Auth"), "token-1");
  const Json fetchBody = bodyOf(fetch);
  EXPECT_EQ(fetchBody["appInstanceId"], fid.toStdString());
  EXPECT_EQ(fetchBody["appInstanceIdToken"], "token-1");
  EXPECT_EQ(fetchBody["appId"], "1:100000000001:ios:0123456789abcdef");

  EXPECT_EQ(client->getString("claude_models"), QStringLiteral("[1]")); // remote wins
  EXPECT_EQ(client->getString("fal_models"), QStringLiteral("[2]"));    // default where the remote has none
  EXPECT_EQ(client->getString("nothing"), QString());
  EXPECT_EQ(client->templateVersion(), 7);
  EXPECT_FALSE(test::drive(time, client->activate())); // nothing newer

  // The identity lives in the keychain store, not in a file.
  const auto stored = store.store->value(QStringLiteral("auth_firebase_installation"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->contains(fid));
}

TEST_F(RemoteConfigClientTest, StoredIdentityIsReusedAndItsTokenRenewed) {
  backend.setTemplate(QMap<QString, QString>{}, 1);
  test::drive(time, makeClient()->fetch());
  ASSERT_EQ(backend.registrationCount(), 1);
  const QString fid = QString::fromStdString(bodyOf(backend.requestsTo("/installations").first())["fid"].get<std::string>());

  // Next start: same installation, a valid token, no registration.
  auto second = makeClient();
  test::drive(time, second->fetch());
  EXPECT_EQ(backend.registrationCount(), 1);
  EXPECT_EQ(bodyOf(backend.requestsTo(":fetch").last())["appInstanceId"], fid.toStdString());

  // Six days and a half later the token is within an hour of expiry.
  time.advance(std::chrono::hours(24 * 6 + 23) + 30min);
  auto third = makeClient();
  test::drive(time, third->fetch());
  ASSERT_EQ(backend.tokenCount(), 1);
  const auto renewal = backend.requestsTo(":generate").first();
  EXPECT_EQ(QByteArray::fromPercentEncoding(renewal.path),
            "/v1/projects/orvel-test/installations/" + fid.toUtf8() + "/authTokens:generate");
  // Renewal authenticates with the refresh token handed out at registration.
  EXPECT_EQ(renewal.header("Authorization"), "FIS_v2 refresh-" + fid.toUtf8());
  EXPECT_EQ(backend.requestsTo(":fetch").last().header("X-Goog-Firebase-Installations-Auth"), "token-2");

  // An installation the backend forgot is registered anew.
  backend.setTokenStatus(404);
  // A forced refresh gets a 404 and falls back to a new registration.
  test::drive(time, third->installations()->getToken(true));
  EXPECT_EQ(backend.registrationCount(), 2);
}

TEST_F(RemoteConfigClientTest, MinimumFetchIntervalThrottles) {
  backend.setTemplate(QMap<QString, QString>{{"k", "1"}}, 1);
  auto client = makeClient();
  // The pair is the fetch timeout and then the minimum fetch interval, as the timeout test below
  // shows with 10 s.
  test::drive(time, client->setConfigSettings({10s, 21600s}));
  test::drive(time, client->fetch());
  // Inside the 21600 s interval, this fetch sends no request.
  test::drive(time, client->fetch());
  EXPECT_EQ(backend.fetchCount(), 1);
  time.advance(21600s);
  test::drive(time, client->fetch());
  EXPECT_EQ(backend.fetchCount(), 2);
  // An interval of zero lets every fetch through.
  test::drive(time, client->setConfigSettings({10s, 0s}));
  test::drive(time, client->fetch());
  EXPECT_EQ(backend.fetchCount(), 3);
}

TEST_F(RemoteConfigClientTest, TemplateStatesAndFailures) {
  auto client = makeClient();
  test::drive(time, client->setConfigSettings({10s, 0s}));
  backend.setTemplate(QMap<QString, QString>{{"k", "v"}}, 3);
  EXPECT_TRUE(test::drive(time, client->fetchAndActivate()));
  EXPECT_EQ(client->getString("k"), QStringLiteral("v"));

  backend.setFetchStatus(503);
  try {
    test::drive(time, client->fetch());
    ADD_FAILURE() << "a 503 must fail the fetch";
  } catch (const RemoteConfigException &e) {
    // The error text carries the HTTP status in parentheses.
    EXPECT_TRUE(e.textForm().contains(QStringLiteral("(503)"))) << e.textForm().toStdString();
  }
  EXPECT_EQ(client->getString("k"), QStringLiteral("v")); // the active template stays

  backend.setFetchStatus(0);
  backend.setTemplate(std::nullopt);
  // NO_TEMPLATE still activates, clearing the remote values, so the key reads empty.
  EXPECT_TRUE(test::drive(time, client->fetchAndActivate()));
  EXPECT_EQ(client->getString("k"), QString()); // no template: nothing remote
}

TEST_F(RemoteConfigClientTest, FetchTimeOutRunsOnVirtualTime) {
  backend.setTemplate(QMap<QString, QString>{}, 1);
  auto client = makeClient();
  // Registering first makes sure the stalled request is the fetch, not the registration.
  test::drive(time, client->installations()->getToken()); // register first
  test::drive(time, client->setConfigSettings({10s, 0s}));
  backend.stallFetches(true);
  auto p = test::probe(client->fetch());
  ASSERT_TRUE(backend.server().waitForStalled(1));
  time.advance(9s);
  // Events are pumped so a timer that was wrongly due would fire here.
  test::pumpEvents();
  EXPECT_FALSE(p->done);
  time.advance(1s);
  ASSERT_TRUE(test::waitUntil([&] { return p->done; }));
  EXPECT_TRUE(errorIs<RemoteConfigException>(p->error));
  // Frees the stalled request so the server can shut down.
  backend.server().release();
}

TEST(RemoteConfigRealtimeTest, SplitsMessagesAcrossPieces) {
  // The stream is one JSON array sent in pieces. Each complete element is returned and removed
  // from the buffer.
  QByteArray buffer = "[{\"latestTemplateVersionNumber\":\"4\"}";
  EXPECT_EQ(RemoteConfigRealtime::takeMessages(buffer), (QList<QByteArray>{"{\"latestTemplateVersionNumber\":\"4\"}"}));
  buffer += ",\n{\"a\":\"}{\",\"b\":{\"c\"";
  // A brace inside a string does not close the object, so the unfinished element stays buffered.
  EXPECT_TRUE(RemoteConfigRealtime::takeMessages(buffer).isEmpty());
  buffer += ":1}}]";
  EXPECT_EQ(RemoteConfigRealtime::takeMessages(buffer), (QList<QByteArray>{"{\"a\":\"}{\",\"b\":{\"c\":1}}"}));
  // The closing bracket is consumed along with the last element.
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_EQ(RemoteConfigRealtime::reconnectDelay(0), 5s);
  EXPECT_EQ(RemoteConfigRealtime::reconnectDelay(2), 20s);
  // The delay is 5 s for count 0 and 20 s for count 2, and reaches one hour by count 40.
  EXPECT_EQ(RemoteConfigRealtime::reconnectDelay(40), 3600s);
}

TEST_F(RemoteConfigClientTest, LiveUpdateFetchesTheAnnouncedVersion) {
  backend.setTemplate(QMap<QString, QString>{{"a", "1"}, {"b", "1"}}, 1);
  auto client = makeClient();
  EXPECT_TRUE(test::drive(time, client->fetchAndActivate()));
  backend.setRealtimeAnswer([] {
    // The stream opens with "[", stalls, and after the first release announces version 2, then
    // stalls again.
    return test::FakeHttpResponse(200).chunked().write("[").stall().write("{\"latestTemplateVersionNumber\":\"2\"}").stall();
  });

  QList<RemoteConfigUpdate> updates;
  bool closed = false;
  Subscription sub =
      client->onConfigUpdated().listen([&](const RemoteConfigUpdate &u) { updates << u; }, {}, [&] { closed = true; });
  // The first stall shows the stream is open, so its request can be inspected.
  ASSERT_TRUE(backend.server().waitForStalled(1));
  const auto open = backend.requestsTo(":streamFetchInvalidations").first();
  // The stream reports the active version as a string, along with the project number.
  EXPECT_EQ(bodyOf(open)["lastKnownVersionNumber"], "1");
  EXPECT_EQ(bodyOf(open)["project"], "100000000001");
  EXPECT_EQ(open.header("X-Goog-Firebase-Installations-Auth"), "token-1");

  // Version 2 is set before the release, so the fetch the announcement triggers receives it.
  backend.setTemplate(QMap<QString, QString>{{"a", "2"}, {"b", "1"}, {"c", "3"}}, 2);
  backend.server().release();
  ASSERT_TRUE(test::settle(time, [&] { return !updates.isEmpty(); }));
  // a changed and c is new, while b kept its value and is not reported.
  EXPECT_EQ(updates.first().updatedKeys, (QSet<QString>{"a", "c"}));
  // The announced version is fetched with a fetch type that marks it as real-time.
  EXPECT_TRUE(backend.requestsTo(":fetch").last().header("X-Firebase-RC-Fetch-Type")->startsWith("REALTIME/"));
  EXPECT_EQ(client->getString("a"), QStringLiteral("1")); // fetched, not yet active
  EXPECT_TRUE(test::drive(time, client->activate()));
  EXPECT_EQ(client->getString("a"), QStringLiteral("2"));

  // After cancelling, the second stall is released. The test waits until no timers remain, then
  // checks that no further update arrived.
  sub.cancel();
  backend.server().release();
  ASSERT_TRUE(test::settle(time, [&] { return time.timers().pendingTimers() == 0; }));
  test::pumpEvents();
  EXPECT_EQ(updates.size(), 1);
}

TEST_F(RemoteConfigClientTest, LiveUpdatesReconnectAfterFailuresAndStopWhenDisabled) {
  backend.setTemplate(QMap<QString, QString>{{"a", "1"}}, 1);
  auto client = makeClient();
  test::drive(time, client->fetchAndActivate());
  int answers = 0;
  // The first stream answer is a 503. Every later one reports the feature as disabled.
  backend.setRealtimeAnswer([&answers] {
    ++answers;
    if (answers == 1) return test::FakeHttpResponse::json("{}", 503);
    return test::FakeHttpResponse(200).chunked().write("[{\"featureDisabled\":true}");
  });
  bool closed = false;
  Subscription sub = client->onConfigUpdated().listen([](const RemoteConfigUpdate &) {}, {}, [&] { closed = true; });
  // the 503 arms the reconnect pause
  const qint64 pause = std::chrono::milliseconds(RemoteConfigRealtime::reconnectDelay(1)).count();
  ASSERT_TRUE(test::settle(time, [&] { return time.timers().nextDueInMillis() == pause; }));
  EXPECT_EQ(backend.realtimeCount(), 1);
  time.advance(RemoteConfigRealtime::reconnectDelay(1));
  // The disabled message ends the stream, and the done callback sets closed.
  ASSERT_TRUE(test::settle(time, [&] { return closed; }));
  EXPECT_EQ(backend.realtimeCount(), 2);
}

} // namespace
} // namespace orvel
