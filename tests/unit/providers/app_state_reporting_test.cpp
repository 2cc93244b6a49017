// What the application state reports, over a real crash client posting to a
// loopback ingest: nothing leaves without consent; with it, the start-up
// breadcrumb, conversation switches and the report's user after a settings
// change.
#include "app_state_fixture.h"

#include "config/environment_config.h"
#include "config/sentry_config.h"
#include "config/crash_report_setup.h"
#include "platform/crash/crash_reporter.h"
#include "support/fake_http_server.h"
#include "unit/platform/crash/envelope_reader.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// Adds a real CrashReporter posting to a loopback server; dependencies hands that reporter to
// every AppState the fixture builds.
class ReportingTest : public AppStateTest {
protected:
  void SetUp() override {
    AppStateTest::SetUp();
    // The route's path matches the /7 ending the DSN built in startReporting.
    ingest.route("POST", "/api/7/envelope/", FakeHttpResponse::json(R"({"id":"ok"})"));
  }
  void TearDown() override {
    AppStateTest::TearDown();
    reporter->close();
  }
  AppState::Dependencies dependencies() override {
    AppState::Dependencies deps = AppStateTest::dependencies();
    deps.crashReporter = reporter;
    return deps;
  }
  void startReporting(bool consent) {
    // Consent is stored before the config initializes; the DSN points at the fake server's port,
    // and start takes options built from that config.
    store->put("prefs_sentry_consent", consent ? "true" : "false");
    const QString dsn = QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/7").arg(ingest.port());
    run(config->initialize(std::make_shared<EnhancedSecureStorage>(), EnvironmentConfig().withSentryDsn(dsn)));
    reporter->start(CrashReportSetup::options(config));
  }
  // Breadcrumb messages in the reporter's order.
  std::vector<QString> crumbs() const {
    std::vector<QString> out;
    for (const auto &b : reporter->breadcrumbs()) out.push_back(b.message);
    return out;
  }

  FakeHttpServer ingest;
  std::shared_ptr<SentryConfig> config = std::make_shared<SentryConfig>();
  std::shared_ptr<CrashReporter> reporter = std::make_shared<CrashReporter>(config);
};

} // namespace

TEST_F(ReportingTest, WithoutConsentNothingLeaves) {
  startReporting(false);
  putConversations({{AIServiceType::chatGPT, {Conversation::create(AIServiceType::chatGPT)}}});
  start();
  run(state->switchToConversation(state->conversations().front().second.front()));
  run(state->updateSettings(state->settings()));
  reporter->captureMessage(QStringLiteral("probe"));
  pumpEvents();
  // Waiting for the queue to drain shows the empty request list is not merely early.
  EXPECT_TRUE(waitUntil([this] { return reporter->pendingEnvelopes() == 0; }));
  EXPECT_TRUE(ingest.requests().empty());
}

TEST_F(ReportingTest, WithConsentStartUpSwitchesAndTheUserAreReported) {
  startReporting(true);
  putConversations(
      {{AIServiceType::chatGPT, {Conversation::create(AIServiceType::chatGPT), Conversation::create(AIServiceType::chatGPT)}}});
  store->put(keys::kUserId, "user-42");
  start();
  ASSERT_FALSE(reporter->breadcrumbs().empty());
  const CrashBreadcrumb &started = reporter->breadcrumbs().front();
  EXPECT_EQ(started.message, QStringLiteral("AppState initialized successfully"));
  EXPECT_EQ(started.category, QStringLiteral("state"));
  // The start breadcrumb counts the two stored conversations and the configured services; -1 is
  // the fallback if a key is absent.
  EXPECT_EQ(started.data.value("conversations_count", -1), 2);
  EXPECT_EQ(started.data.value("services_count", -1), state->configuredServices().size());

  run(state->switchToConversation(state->conversations().front().second.back()));
  EXPECT_EQ(crumbs().back(), QStringLiteral("Switched conversation"));
  // The conversation switched to was created without messages, so message_count is 0.
  EXPECT_EQ(reporter->breadcrumbs().back().data.value("message_count", -1), 0);

  UserSettings dark = state->settings();
  dark.isDarkMode = true;
  run(state->updateSettings(dark));
  const QString id = reporter->captureMessage(QStringLiteral("probe"));
  ASSERT_FALSE(id.isEmpty());
  // Waits for the queue to drain and a request to arrive before reading the last body.
  ASSERT_TRUE(waitUntil([this] { return reporter->pendingEnvelopes() == 0 && !ingest.requests().empty(); }));
  const auto envelope = readEnvelope(ingest.requests().back().body);
  ASSERT_TRUE(envelope);
  const Json user = envelope->items.at(0).json()["user"];
  EXPECT_EQ(user.value("id", ""), "user-42");
  // The user block carries the stored id and the settings just changed, as strings.
  EXPECT_EQ(user["data"].value("dark_mode", ""), "true");
  EXPECT_EQ(user["data"].value("email_linked", ""), "false");
}
