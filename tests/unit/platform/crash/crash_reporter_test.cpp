#include "config/sentry_config.h"
#include "core/errors.h"
#include "config/crash_report_setup.h"
#include "platform/crash/crash_reporter.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/virtual_time.h"
#include "envelope_reader.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kToken = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCD");

class CrashReporterTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    ingest.route("POST", "/api/42/envelope/", FakeHttpResponse::json(R"({"id":"ok"})"));
    EnhancedSecureStorage::setBackend(store);
    store->put("prefs_sentry_consent", "false");
    initializeConfig(QStringLiteral("http://%1@127.0.0.1:%2/42").arg(kKey).arg(ingest.port()));
  }

  void TearDown() override {
    reporter().close();
    EnhancedSecureStorage::setBackend(nullptr);
  }

  void initializeConfig(const QString &dsn) {
    // A fresh configuration, and a client that asks it.
    if (_reporter) _reporter->close();
    config = std::make_shared<SentryConfig>();
    _reporter = std::make_unique<CrashReporter>(config, &time.timers());
    auto p = probe(config->initialize(std::make_shared<EnhancedSecureStorage>(), EnvironmentConfig().withSentryDsn(dsn)));
    pumpEvents();
    ASSERT_TRUE(p->done);
  }

  CrashReporter &reporter() { return *_reporter; }

  void start(const std::function<void(CrashReporter::Options &)> &adjust = {}) {
    auto options = CrashReportSetup::options(config);
    options.random = [this]() { return dice; };
    if (adjust) adjust(options);
    reporter().start(options);
  }

  void setConsent(bool consent) {
    auto p = probe(config->setUserConsent(consent));
    pumpEvents();
    ASSERT_TRUE(p->done);
  }

  // Waits until every envelope posted so far has been answered.
  void settle() {
    ASSERT_TRUE(waitUntil([this]() { return _reporter->pendingEnvelopes() == 0; }));
    pumpEvents();
  }

  std::vector<Envelope> envelopes() const {
    std::vector<Envelope> out;
    for (const auto &request : ingest.requests()) {
      auto envelope = readEnvelope(request.body);
      EXPECT_TRUE(envelope.has_value()) << request.body.toStdString();
      if (envelope) out.push_back(*envelope);
    }
    return out;
  }

  // The payload of the one envelope whose event carries this id.
  Json payloadOf(const QString &eventId) const {
    for (const auto &envelope : envelopes())
      if (envelope.header.value("event_id", "") == eventId.toStdString()) {
        EXPECT_EQ(envelope.items.size(), 1u);
        return envelope.items.at(0).json();
      }
    ADD_FAILURE() << "no envelope for " << eventId.toStdString();
    return {};
  }

  FakeHttpServer ingest;
  std::shared_ptr<InMemoryBackend> store = std::make_shared<InMemoryBackend>();
  double dice = 0.0;
  std::shared_ptr<SentryConfig> config;
  std::unique_ptr<CrashReporter> _reporter;
};

void reportEverything(CrashReporter &r, const QString &tag) {
  r.addBreadcrumb("crumb " + tag, "test");
  r.captureException(std::make_exception_ptr(Exception("boom " + tag)));
  r.captureMessage("message " + tag);
  auto tx = r.startTransaction("tx " + tag, "test");
  tx.startChild("child").finish(SpanStatus::Ok);
  tx.finish(SpanStatus::Ok);
}

TEST_F(CrashReporterTest, NothingLeavesWithoutConsent) {
  start();
  ASSERT_TRUE(reporter().isActive());
  reportEverything(reporter(), "before consent");
  settle();
  EXPECT_EQ(ingest.requestCount(), 0);

  setConsent(true);
  const QString id = reporter().captureMessage("consented");
  ASSERT_FALSE(id.isEmpty());
  ASSERT_TRUE(ingest.waitForRequests(1));
  settle();
  ASSERT_EQ(ingest.requestCount(), 1);
  EXPECT_EQ(payloadOf(id)["message"]["formatted"], "consented");

  // Withdrawn consent holds for the very next envelope.
  setConsent(false);
  reportEverything(reporter(), "after withdrawal");
  settle();
  EXPECT_EQ(ingest.requestCount(), 1);
}

TEST_F(CrashReporterTest, DisabledReportingMakesEveryCallANoOp) {
  store->put("prefs_sentry_consent", "true");
  for (const QString &dsn :
       {QStringLiteral("http://%1@127.0.0.1:%2/0000000"), QStringLiteral("http://your-public-key@127.0.0.1:%2/42")}) {
    initializeConfig(dsn.arg(kKey).arg(ingest.port()));
    ASSERT_FALSE(reporter().isEnabled());
    start();
    EXPECT_FALSE(reporter().isActive());
    reporter().addBreadcrumb("x");
    EXPECT_TRUE(reporter().breadcrumbs().empty());
    EXPECT_EQ(reporter().captureException(std::make_exception_ptr(Exception("x"))), "");
    EXPECT_EQ(reporter().captureMessage("x"), "");
    auto tx = reporter().startTransaction("t", "op");
    EXPECT_FALSE(tx.isRecording());
    EXPECT_FALSE(tx.startChild("c").isRecording());
    tx.finish();
    settle();
  }
  EXPECT_EQ(ingest.requestCount(), 0);
}

TEST_F(CrashReporterTest, ConsentedEventsLeaveScrubbedAndTagged) {
  setConsent(true);
  start();
  reporter().setTag("scope_tag", "1");
  reporter().setUser(CrashUser{"user-1", {}, {}});
  for (int i = 0; i < 105; ++i) reporter().addBreadcrumb(QStringLiteral("crumb %1").arg(i), "loop");
  reporter().addBreadcrumb("with data", "ui", CrashLevel::Warning,
                           Json{{"user_message", "secret words"}, {"count", 2}, {"note", "mail a@b.io"}});
  reporter().addBreadcrumb("no data", "ui");

  const QString thrown = reporter().captureException(
      std::make_exception_ptr(Exception("refresh failed: Authorization: Bearer " + kToken)),
      {{"service", "AuthService"}, {"initialization_phase", "service"}}, CrashLevel::Warning,
      Json{{"details", Json{{"library", "ui"}, {"context", "build"}}}}, "inner_frame()\nouter_frame()\n");

  CrashEvent prepared;
  CrashRequest request;
  request.url = "https://h.io/proxyText?key=AIzaSyA-1234567890abcdefghijklmnopqrstu";
  request.method = "POST";
  request.queryString = "a=1";
  request.headers = {{"Authorization", "Bearer x"},
                     {"Accept", "application/json"},
                     {"X-Firebase-AppCheck", "attest"},
                     {"Cookie", "sid=1"},
                     {"X-Session-Id", "s1"}};
  request.data = "the body";
  request.cookies = Json{{"sid", "1"}};
  prepared.request = request;
  prepared.message = "user me@example.com failed";
  prepared.contexts =
      Json{{"ai", Json{{"prompt_length", 5}, {"model", Json{{"name", "m"}, {"api_token", "t"}}}}}, {"plain", "ask a@b.io"}};
  const QString preparedId = reporter().captureEvent(prepared);

  ASSERT_TRUE(ingest.waitForRequests(2));
  settle();
  ASSERT_EQ(ingest.requestCount(), 2);

  for (const auto &r : ingest.requests()) {
    EXPECT_EQ(r.path, "/api/42/envelope/");
    EXPECT_EQ(r.header("Content-Type"), "application/x-sentry-envelope");
    EXPECT_EQ(r.header("X-Sentry-Auth"),
              QByteArray("Sentry sentry_version=7, sentry_client=orvel.crash/1.0.0, sentry_key=") + kKey.toUtf8());
  }
  for (const auto &envelope : envelopes()) {
    EXPECT_EQ(envelope.items.at(0).header["type"], "event");
    EXPECT_EQ(envelope.header["event_id"], envelope.items.at(0).json()["event_id"]);
  }

  const Json event = payloadOf(thrown);
  EXPECT_EQ(event["level"], "warning");
  EXPECT_EQ(event["release"], "1.0.0+1");
  EXPECT_EQ(event["environment"], "development");
  const Json exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "orvel::Exception");
  EXPECT_EQ(exception["value"], "Exception: refresh failed: Authorization: Bearer [REDACTED_TOKEN]");
  EXPECT_EQ(exception["stacktrace"]["frames"], Json::parse(R"j([{"function":"outer_frame()"},{"function":"inner_frame()"}])j"));
  Json tags = Json::parse(R"({"scope_tag":"1","service":"AuthService","initialization_phase":"service"})");
  for (const auto &[name, value] : SentryConfig::tags()) tags[name.toStdString()] = value.toStdString();
  EXPECT_EQ(event["tags"], tags);
  EXPECT_EQ(event["user"], Json::parse(R"({"id":"user-1"})"));
  EXPECT_EQ(event["contexts"]["details"], Json::parse(R"({"library":"ui","context":"build"})"));
  const Json crumbs = event["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs[0]["message"], "crumb 7"); // the oldest fell out of the ring
  EXPECT_EQ(crumbs[98]["data"], Json::parse(R"({"user_message":"[REDACTED]","count":2,"note":"mail [REDACTED_EMAIL]"})"));
  EXPECT_EQ(crumbs[98]["level"], "warning");
  EXPECT_FALSE(crumbs[99].contains("data"));

  const Json scrubbed = payloadOf(preparedId);
  EXPECT_EQ(
      scrubbed["request"],
      Json::parse(
          R"({"url":"https://h.io/proxyText?key=[REDACTED_FIREBASE_KEY]","headers":{"Authorization":"[REDACTED]","Accept":"application/json","X-Firebase-AppCheck":"[REDACTED]","Cookie":"[REDACTED]","X-Session-Id":"[REDACTED]"}})"));
  EXPECT_EQ(scrubbed["message"]["formatted"], "user [REDACTED_EMAIL] failed");
  EXPECT_EQ(scrubbed["contexts"]["ai"],
            Json::parse(R"({"prompt_length":"[REDACTED]","model":{"name":"m","api_token":"[REDACTED]"}})"));
  EXPECT_EQ(scrubbed["contexts"]["plain"], "ask [REDACTED_EMAIL]");
}

TEST_F(CrashReporterTest, TransactionsCarryTheirFinishedSpans) {
  setConsent(true);
  dice = 0.1; // below the traces sample rate of 0.2
  start();
  auto tx = reporter().startTransaction("app_initialization", "initialization");
  ASSERT_TRUE(tx.isRecording());
  tx.setData("attempt", 1);
  auto firebase = tx.startChild("firebase_init", "Initialize Firebase");
  firebase.finish(SpanStatus::InternalError);
  auto services = tx.startChild("services_init", "Initialize all services");
  auto auth = services.startChild("service_init", "Initialize AuthService");
  auth.setData("ok", true);
  auth.finish(SpanStatus::Ok);
  services.finish(SpanStatus::Ok);
  tx.startChild("never_finished");
  tx.finish(SpanStatus::Ok);
  tx.finish(SpanStatus::Cancelled); // a second finish does nothing

  ASSERT_TRUE(ingest.waitForRequests(1));
  settle();
  ASSERT_EQ(ingest.requestCount(), 1);
  const auto envelope = envelopes().at(0);
  EXPECT_EQ(envelope.items.at(0).header["type"], "transaction");
  const Json event = envelope.items.at(0).json();
  EXPECT_EQ(event["type"], "transaction");
  EXPECT_EQ(event["transaction"], "app_initialization");
  const Json trace = event["contexts"]["trace"];
  EXPECT_EQ(trace["op"], "initialization");
  EXPECT_EQ(trace["status"], "ok");
  EXPECT_EQ(trace["data"], Json::parse(R"({"attempt":1})"));
  const Json spans = event["spans"];
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0]["op"], "firebase_init");
  EXPECT_EQ(spans[0]["description"], "Initialize Firebase");
  EXPECT_EQ(spans[0]["status"], "internal_error");
  EXPECT_EQ(spans[0]["parent_span_id"], trace["span_id"]);
  EXPECT_EQ(spans[1]["op"], "services_init");
  EXPECT_EQ(spans[2]["op"], "service_init");
  EXPECT_EQ(spans[2]["parent_span_id"], spans[1]["span_id"]);
  EXPECT_EQ(spans[2]["data"], Json::parse(R"({"ok":true})"));
  for (const auto &span : spans) EXPECT_EQ(span["trace_id"], trace["trace_id"]);
}

TEST_F(CrashReporterTest, SamplingAndHooksDropWhatTheyMust) {
  setConsent(true);
  dice = 0.5;
  start([](CrashReporter::Options &options) {
    options.sampleRate = 0.6;
    auto appHook = options.beforeSend;
    options.beforeSend = [appHook](CrashEvent &event) {
      if (event.tag("drop")) return false;
      if (event.tag("throw")) throw std::runtime_error("hook failed");
      return appHook(event);
    };
  });
  // Above the traces rate: not recorded at all.
  auto unsampled = reporter().startTransaction("t", "op");
  EXPECT_FALSE(unsampled.isRecording());
  unsampled.finish();
  EXPECT_FALSE(reporter().captureMessage("dropped", CrashLevel::Info, {{"drop", "1"}}).isEmpty());
  reporter().captureMessage("hook throws", CrashLevel::Info, {{"throw", "1"}});
  const QString kept = reporter().captureMessage("kept");
  dice = 0.7; // above the event sample rate
  EXPECT_EQ(reporter().captureMessage("not sampled"), "");

  // A transaction started with consent is dropped when consent is gone at its end.
  dice = 0.1;
  auto tx = reporter().startTransaction("late", "op");
  ASSERT_TRUE(tx.isRecording());
  setConsent(false);
  tx.finish(SpanStatus::Ok);

  ASSERT_TRUE(ingest.waitForRequests(1));
  settle();
  ASSERT_EQ(ingest.requestCount(), 1);
  const Json event = payloadOf(kept);
  EXPECT_EQ(event["message"]["formatted"], "kept");
  EXPECT_FALSE(event["threads"]["values"][0]["stacktrace"]["frames"].empty()); // stack attached to messages
}

} // namespace
