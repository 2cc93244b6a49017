// The ordered start-up over the composition root, an in-memory store and a
// loopback crash ingest: what leaves (only with an address and consent,
// scrubbed), a failing service that does not stop the next, a failing
// Firebase set-up that ends in the error view, and the first screen's flags.
#include "config/sentry_config.h"
#include "core/errors.h"
#include "models/conversations_record.h"
#include "platform/crash/crash_reporter.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/in_memory_backend.h"
#include "providers/app_state.h"
#include "services/account/auth_service.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "startup/app_services.h"
#include "startup/startup_sequence.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/virtual_time.h"
#include "core/timers.h"
#include "unit/platform/crash/envelope_reader.h"

#include <QQmlError>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

#include <string_view>

using namespace orvel;
using namespace orvel::test;

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kToken = QStringLiteral("sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789");

class StartupSequenceTest : public VirtualTimeTest {
protected:
  void SetUp() override { ingest.route("POST", "/api/42/envelope/", FakeHttpResponse::json(R"({"id":"ok"})")); }
  // A test's services abort their requests as they go; what the aborts still
  // post runs here, while the virtual timers those requests' limits use exist.
  void TearDown() override { pumpEvents(); }

  QString ingestDsn() const { return QStringLiteral("http://%1@127.0.0.1:%2/42").arg(kKey).arg(ingest.port()); }

  AppServicesConfig servicesConfig(const QString &dsn) {
    AppServicesConfig c;
    c.timers = &time.timers();
    c.backend = backend;
    c.firebase = FirebaseOptions::forTesting(QUrl("http://127.0.0.1:9"));
    c.authEmulatorHost = QStringLiteral("127.0.0.1:9");
    c.functionsBaseUrl = QUrl("http://127.0.0.1:9/fn");
    c.documentsDirectory = documents.path();
    c.environment = EnvironmentConfig().withSentryDsn(dsn);
    return c;
  }

  // The composition root's steps, with the services replaced by stubs that
  // note their turn; the account's fails with a token in its text.
  StartupSequence::Config stubbed(AppServices &services) {
    StartupSequence::Config config = StartupSequence::Config::fromServices(services);
    config.steps.services = {
        {"AuthService",
         [this]() -> QCoro::Task<void> {
           ran.push_back("AuthService");
           throw Exception("sign-in failed for Bearer " + kToken);
           co_return;
         },
         {}},
        {"RemoteModelConfig",
         [this]() -> QCoro::Task<void> {
           ran.push_back("RemoteModelConfig");
           co_return;
         },
         {}},
        {"ClaudeModelService",
         [this]() -> QCoro::Task<void> {
           ran.push_back("ClaudeModelService");
           co_return;
         },
         {}},
    };
    return config;
  }

  // Runs start-up to its end (the store's short retries on virtual time).
  void run(StartupSequence &sequence) {
    sequence.start();
    EXPECT_EQ(sequence.phase(), StartupSequence::Phase::running);
    ASSERT_TRUE(driveShortTimers(time, [&] { return sequence.phase() != StartupSequence::Phase::running; }));
  }

  void settleReports(AppServices &services) {
    ASSERT_TRUE(waitUntil([&] { return services.crashReporter()->pendingEnvelopes() == 0; }));
    pumpEvents();
  }

  // The event payloads that reached the ingest (transactions left out).
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto &request : ingest.requests()) {
      const auto envelope = readEnvelope(request.body);
      EXPECT_TRUE(envelope) << request.body.toStdString();
      if (!envelope) continue;
      for (const auto &item : envelope->items)
        if (item.header.value("type", "") == "event") out.push_back(item.json());
    }
    return out;
  }

  static std::string tag(const Json &event, const char *name) {
    return event.contains("tags") ? event["tags"].value(name, "") : "";
  }

  QTemporaryDir documents;
  // Tells a final absence, as an unlocked keyring collection does: a flag
  // never stored reads as unset.
  static std::shared_ptr<InMemoryBackend> unlockedKeyring() {
    auto keyring = std::make_shared<InMemoryBackend>();
    keyring->setAbsenceKnown(true);
    return keyring;
  }

  std::shared_ptr<InMemoryBackend> backend = unlockedKeyring();
  FakeHttpServer ingest;
  std::vector<QString> ran;
};

TEST_F(StartupSequenceTest, NothingLeavesWithoutAnAddressOrWithoutConsent) {
  struct Case {
    const char *what;
    bool address;
    std::optional<QString> consent;
  };
  const Case cases[] = {
      {"no address", false, "true"},
      {"no answer yet", true, std::nullopt},
      {"declined", true, "false"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ran.clear();
    backend = unlockedKeyring();
    if (c.consent) backend->put(storage_keys::kSentryConsent, *c.consent);
    AppServices services(servicesConfig(c.address ? ingestDsn() : QString()));
    StartupSequence sequence(stubbed(services));
    run(sequence);

    // The failing account service was a warning; start-up went on.
    EXPECT_EQ(sequence.phase(), StartupSequence::Phase::ready);
    EXPECT_EQ(services.crashReporter()->isActive(), c.address);
    services.crashReporter()->captureMessage("after start-up");
    settleReports(services);
    EXPECT_EQ(ingest.requestCount(), 0);
  }
}

TEST_F(StartupSequenceTest, AFailingServiceIsAScrubbedWarningAndTheNextStillStart) {
  backend->put(storage_keys::kSentryConsent, "true");
  backend->put(storage_keys::kOnboardingComplete, "true");
  AppServices services(servicesConfig(ingestDsn()));
  StartupSequence sequence(stubbed(services));
  QSignalSpy ready(&sequence, &StartupSequence::firstScreenReady);
  run(sequence);

  ASSERT_EQ(sequence.phase(), StartupSequence::Phase::ready);
  EXPECT_EQ(ran, (std::vector<QString>{"AuthService", "RemoteModelConfig", "ClaudeModelService"}));
  const std::vector<std::pair<QString, bool>> outcomes{
      {"AuthService", false}, {"RemoteModelConfig", true}, {"ClaudeModelService", true}};
  EXPECT_EQ(sequence.serviceOutcomes(), outcomes);
  ASSERT_EQ(ready.count(), 1);
  EXPECT_EQ(ready.at(0).at(0).toBool(), true);  // home
  EXPECT_EQ(ready.at(0).at(1).toBool(), false); // the consent question is due

  ASSERT_TRUE(ingest.waitForRequests(1));
  settleReports(services);
  std::vector<Json> sent = events();
  ASSERT_EQ(sent.size(), 1u);
  const Json &warning = sent[0];
  EXPECT_EQ(warning["level"], "warning");
  EXPECT_EQ(tag(warning, "service"), "AuthService");
  EXPECT_EQ(tag(warning, "initialization_phase"), "service");
  EXPECT_EQ(tag(warning, "platform"), "linux");
  const std::string text = warning.dump();
  EXPECT_EQ(text.find(kToken.toStdString()), std::string::npos) << text;
  EXPECT_NE(text.find("sign-in failed"), std::string::npos) << text;
  EXPECT_NE(text.find("Firebase initialized successfully"), std::string::npos) << text;

  // The application state was started; the crash user follows it.
  AppState &state = services.appState();
  ASSERT_TRUE(driveShortTimers(time, [&] { return state.isInitialized(); }));
  pumpEvents();
  ASSERT_FALSE(services.crashReporter()->captureMessage("later").isEmpty());
  ASSERT_TRUE(ingest.waitForRequests(2));
  settleReports(services);
  sent = events();
  ASSERT_EQ(sent.size(), 2u);
  const Json &later = sent[1];
  EXPECT_FALSE(later["user"].contains("id"));
  EXPECT_EQ(later["user"]["data"]["dark_mode"], "false");
  EXPECT_EQ(later["user"]["data"]["services_configured"].size(), 16u);
  EXPECT_EQ(later["contexts"]["app_state"]["current_service"], state.currentServiceName().toStdString());
}

TEST_F(StartupSequenceTest, TheTransactionHoldsOneSpanPerStepAndPerService) {
  backend->put(storage_keys::kSentryConsent, "true");
  AppServices services(servicesConfig(ingestDsn()));
  StartupSequence::Config config = stubbed(services);
  config.crashRandom = [] { return 0.0; }; // every transaction sampled
  StartupSequence sequence(std::move(config));
  run(sequence);
  ASSERT_TRUE(ingest.waitForRequests(2));
  settleReports(services);

  std::optional<Json> transaction;
  for (const auto &request : ingest.requests()) {
    const std::optional<Envelope> envelope = readEnvelope(request.body);
    ASSERT_TRUE(envelope);
    for (const auto &item : envelope->items)
      if (item.header.value("type", "") == "transaction") transaction = item.json();
  }
  ASSERT_TRUE(transaction);
  EXPECT_EQ((*transaction)["transaction"], "app_initialization");
  EXPECT_EQ((*transaction)["contexts"]["trace"]["op"], "initialization");
  EXPECT_EQ((*transaction)["contexts"]["trace"]["status"], "ok");
  const std::string root = (*transaction)["contexts"]["trace"]["span_id"];
  std::map<std::string, Json> spans;
  for (const Json &span : (*transaction)["spans"]) spans[span.value("description", "")] = span;
  ASSERT_EQ(spans.size(), 6u) << transaction->dump();
  for (const char *step : {"Initialize Firebase", "Load secure storage preferences", "Initialize all services"}) {
    EXPECT_EQ(spans[step]["parent_span_id"], root) << step;
    EXPECT_EQ(spans[step]["status"], "ok") << step;
  }
  const std::string servicesSpan = spans["Initialize all services"]["span_id"];
  for (const char *service : {"Initialize AuthService", "Initialize RemoteModelConfig", "Initialize ClaudeModelService"}) {
    EXPECT_EQ(spans[service]["op"], "service_init") << service;
    EXPECT_EQ(spans[service]["parent_span_id"], servicesSpan) << service;
  }
  EXPECT_EQ(spans["Initialize AuthService"]["status"], "internal_error");
  EXPECT_EQ(spans["Initialize ClaudeModelService"]["status"], "ok");
  EXPECT_EQ(spans["Initialize Firebase"]["op"], "firebase_init");
}

TEST_F(StartupSequenceTest, AFailingFirebaseSetUpEndsInTheErrorView) {
  backend->put(storage_keys::kSentryConsent, "true");
  AppServicesConfig config = servicesConfig(ingestDsn());
  config.firebase.projectId.clear();
  AppServices services(std::move(config));
  StartupSequence sequence(stubbed(services));
  QSignalSpy ready(&sequence, &StartupSequence::firstScreenReady);
  QSignalSpy failed(&sequence, &StartupSequence::startupFailed);
  run(sequence);

  EXPECT_EQ(sequence.phase(), StartupSequence::Phase::failed);
  EXPECT_EQ(ready.count(), 0);
  ASSERT_EQ(failed.count(), 1);
  EXPECT_TRUE(failed.at(0).at(0).toString().contains("project id")) << failed.at(0).at(0).toString().toStdString();
  EXPECT_TRUE(failed.at(0).at(1).toBool()); // reported: the error view says so
  EXPECT_TRUE(ran.empty());                 // no service, no state after it
  pumpEvents();
  EXPECT_FALSE(services.appState().isInitialized());
  EXPECT_EQ(backend->callCount(InMemoryBackend::Op::Read, storage_keys::kOnboardingComplete), 0);

  ASSERT_TRUE(ingest.waitForRequests(2));
  settleReports(services);
  const std::vector<Json> sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["level"], "fatal");
  EXPECT_EQ(tag(sent[0], "initialization_phase"), "firebase");
  EXPECT_EQ(sent[1]["level"], "fatal");
  EXPECT_EQ(tag(sent[1], "error_boundary"), "initialization");
}

TEST_F(StartupSequenceTest, TheCompositionRootsStepsStartEveryServiceInOrder) {
  backend->put(storage_keys::kConsentDialogShown, "true");
  AppServices services(servicesConfig(QString()));
  StartupSequence sequence(StartupSequence::Config::fromServices(services));
  QSignalSpy ready(&sequence, &StartupSequence::firstScreenReady);
  run(sequence);

  ASSERT_EQ(sequence.phase(), StartupSequence::Phase::ready) << sequence.failureText().toStdString();
  std::vector<QString> names;
  for (const auto &[name, ok] : sequence.serviceOutcomes()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<QString>{"AuthService", "RemoteModelConfig", "ClaudeModelService"}));
  ASSERT_EQ(ready.count(), 1);
  EXPECT_EQ(ready.at(0).at(0).toBool(), false); // onboarding
  EXPECT_EQ(ready.at(0).at(1).toBool(), true);
  ASSERT_TRUE(driveShortTimers(time, [&] { return services.appState().isInitialized(); }));
}

TEST_F(StartupSequenceTest, NetworkPartsRunAfterTheFirstScreenInOrderAndAFailureIsAWarning) {
  backend->put(storage_keys::kSentryConsent, "true");
  backend->put(storage_keys::kOnboardingComplete, "true");
  AppServices services(servicesConfig(ingestDsn()));
  StartupSequence::Config config = StartupSequence::Config::fromServices(services);
  auto stored = [this](QString name) {
    return [this, name]() -> QCoro::Task<void> {
      ran.push_back(name);
      co_return;
    };
  };
  config.steps.services = {
      {"AuthService", stored("AuthService"),
       // A sign-up that ends at the connect limit.
       [this]() -> QCoro::Task<void> {
         co_await sleepFor(std::chrono::seconds(30));
         ran.push_back("AuthService, network");
         throw Exception("sign-up failed: connection timed out");
       }},
      {"RemoteModelConfig", stored("RemoteModelConfig"), stored("RemoteModelConfig, network")},
      {"ClaudeModelService", stored("ClaudeModelService"), stored("ClaudeModelService, network")},
  };
  StartupSequence sequence(std::move(config));
  QSignalSpy ready(&sequence, &StartupSequence::firstScreenReady);
  QSignalSpy completed(&sequence, &StartupSequence::servicesCompleted);
  run(sequence);

  // The first screen and the state's load did not wait for the sign-up.
  ASSERT_EQ(ready.count(), 1);
  ASSERT_TRUE(driveShortTimers(time, [&] { return services.appState().isInitialized(); }));
  EXPECT_EQ(ran, (std::vector<QString>{"AuthService", "RemoteModelConfig", "ClaudeModelService"}));
  EXPECT_TRUE(sequence.completionOutcomes().empty());
  EXPECT_EQ(completed.count(), 0);

  time.advance(std::chrono::seconds(30));
  ASSERT_TRUE(driveShortTimers(time, [&] { return completed.count() == 1; }));
  EXPECT_EQ(ran, (std::vector<QString>{"AuthService", "RemoteModelConfig", "ClaudeModelService", "AuthService, network",
                                       "RemoteModelConfig, network", "ClaudeModelService, network"}));
  const std::vector<std::pair<QString, bool>> outcomes{
      {"AuthService", false}, {"RemoteModelConfig", true}, {"ClaudeModelService", true}};
  EXPECT_EQ(sequence.completionOutcomes(), outcomes);
  EXPECT_EQ(sequence.serviceOutcomes().size(), 3u);

  ASSERT_TRUE(ingest.waitForRequests(1));
  settleReports(services);
  const std::vector<Json> sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["level"], "warning");
  EXPECT_EQ(tag(sent[0], "service"), "AuthService");
  EXPECT_EQ(tag(sent[0], "initialization_phase"), "service");
}

// Every Firebase host takes the connection and never answers. Neither a
// first launch (which must sign up) nor a later one (whose catalogue fetch
// is due) waits for the network before its first screen and loaded state.
TEST_F(StartupSequenceTest, NoNetworkCallHoldsTheFirstScreen) {
  FakeHttpServer network;
  network.setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::silent(); });
  const QString host = QStringLiteral("127.0.0.1:%1").arg(network.port());
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "later launch" : "first launch");
    backend = std::make_shared<InMemoryBackend>();
    backend->setAbsenceKnown(true);
    if (later) {
      backend->put(storage_keys::kOnboardingComplete, "true");
      backend->put(storage_keys::kConsentDialogShown, "true");
      backend->put(FirebaseAuth::kSessionKey,
                   QStringLiteral(R"({"uid":"u1","isAnonymous":true,"refreshToken":"r1","backend":"emulator:%1"})").arg(host));
      backend->put(storage_keys::kRemoteModelFirstLaunchDone, "true");
    }
    AppServicesConfig c = servicesConfig(QString());
    c.firebase = FirebaseOptions::forTesting(network.url("/"));
    c.authEmulatorHost = host;
    c.functionsBaseUrl = network.url("/fn");
    AppServices services(std::move(c));
    StartupSequence sequence(StartupSequence::Config::fromServices(services));
    QSignalSpy ready(&sequence, &StartupSequence::firstScreenReady);
    run(sequence);
    ASSERT_EQ(sequence.phase(), StartupSequence::Phase::ready) << sequence.failureText().toStdString();
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.at(0).at(0).toBool(), later);
    ASSERT_TRUE(driveShortTimers(time, [&] { return services.appState().isInitialized(); }));
    for (const auto &[name, ok] : sequence.serviceOutcomes()) EXPECT_TRUE(ok) << name.toStdString();
    EXPECT_EQ(services.authService()->isSignedIn(), later);

    // The network was asked and is still silent; the services go on waiting
    // (a stored account has nothing to sign up: the catalogue's fetch waits).
    ASSERT_TRUE(network.waitForStalled(1));
    const std::vector<std::pair<QString, bool>> done =
        later ? std::vector<std::pair<QString, bool>>{{"AuthService", true}} : std::vector<std::pair<QString, bool>>{};
    EXPECT_EQ(sequence.completionOutcomes(), done);
  }
}

TEST_F(StartupSequenceTest, EachUiErrorIsReportedOnce) {
  backend->put(storage_keys::kSentryConsent, "true");
  AppServices services(servicesConfig(ingestDsn()));
  QQmlEngine engine;
  StartupSequence::Config config = stubbed(services);
  config.engine = &engine;
  StartupSequence sequence(std::move(config));
  run(sequence);
  ASSERT_TRUE(ingest.waitForRequests(1)); // the account's warning

  // A binding that throws, evaluated twice (the engine reports each time): one report.
  QQmlError error;
  error.setUrl(QUrl("file:///app/Broken.qml"));
  error.setLine(3);
  error.setColumn(3);
  error.setDescription("ReferenceError: missing is not defined");
  emit engine.warnings({error});
  emit engine.warnings({error});
  EXPECT_TRUE(sequence.reportViewFailure("RootView.qml", "RootView.qml:3 Type HomeScreen unavailable"));
  ASSERT_TRUE(ingest.waitForRequests(3));
  settleReports(services);
  const std::vector<Json> sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(tag(sent[1], "error_boundary"), "qml");
  EXPECT_EQ(sent[1]["level"], "error");
  EXPECT_EQ(sent[1]["contexts"]["qml_error"]["context"], "file:///app/Broken.qml:3:3");
  EXPECT_EQ(sent[1]["contexts"]["qml_error"]["silent"], "false");
  EXPECT_NE(sent[1].dump().find("missing"), std::string::npos);
  EXPECT_EQ(tag(sent[2], "error_boundary"), "qml");
  EXPECT_EQ(sent[2]["contexts"]["qml_error"]["context"], "RootView.qml");
}

TEST_F(StartupSequenceTest, AnAnswerStoresTheConsentThenTheFlag) {
  AppServices services(servicesConfig(ingestDsn()));
  const std::shared_ptr<SentryConfig> sentry = services.sentryConfig();
  auto init = probe(sentry->initialize(services.keyValueStore(), services.environment()));
  ASSERT_TRUE(driveShortTimers(time, [&] { return init->done; }));
  for (const bool consent : {true, false}) {
    SCOPED_TRACE(consent);
    backend->clearCalls();
    auto answer = probe(StartupSequence::recordConsentAnswer(sentry, consent));
    EXPECT_EQ(sentry->shouldSendEvent(), consent); // at once, before it is stored
    ASSERT_TRUE(driveShortTimers(time, [&] { return answer->done; }));
    EXPECT_EQ(backend->value(storage_keys::kSentryConsent), consent ? "true" : "false");
    EXPECT_EQ(backend->value(storage_keys::kConsentDialogShown), "true");
    std::vector<QString> written;
    for (const auto &call : backend->calls())
      if (call.op == InMemoryBackend::Op::Write) written.push_back(call.key);
    EXPECT_EQ(written, (std::vector<QString>{storage_keys::kSentryConsent, storage_keys::kConsentDialogShown}));
  }
}

// A flag whose read fails, or keeps answering empty without the store
// knowing it holds nothing (a keyring starting or locked), is unknown: the
// starting page waits while it is read again, and a returning user gets the
// home screen, not the onboarding, nor the consent question answered before.
TEST_F(StartupSequenceTest, AFlagThatFailsToReadIsReadAgainBeforeTheFirstScreen) {
  enum class Fault { failing, emptyEveryRetry };
  struct Case {
    const char *flag;
    Fault fault;
  };
  std::vector<Case> cases;
  for (const Fault fault : {Fault::failing, Fault::emptyEveryRetry})
    for (const char *flag : {storage_keys::kOnboardingComplete, storage_keys::kConsentDialogShown})
      cases.push_back({flag, fault});
  for (const auto &[flag, fault] : cases) {
    SCOPED_TRACE(testing::Message() << flag << (fault == Fault::failing ? ", failing" : ", empty at every retry"));
    backend = std::make_shared<InMemoryBackend>();
    backend->setAbsenceKnown(true);
    backend->put(storage_keys::kOnboardingComplete, "true");
    backend->put(storage_keys::kConsentDialogShown, "true");
    if (fault == Fault::failing) backend->setFailingKey(InMemoryBackend::Op::Read, flag);
    // Empty however often it is read, until the keyring is ready.
    else backend->setEmptyReadsOf(flag, 1000);
    AppServices services(servicesConfig(QString()));
    StartupSequence sequence(stubbed(services));
    QSignalSpy ready(&sequence, &StartupSequence::firstScreenReady);
    QSignalSpy unreadable(&sequence, &StartupSequence::storeUnreadable);
    sequence.start();
    driveShortTimers(
        time, [] { return false; }, 300);
    EXPECT_EQ(sequence.phase(), StartupSequence::Phase::running) << "the first screen waits";
    EXPECT_EQ(ready.count(), 0);
    EXPECT_GE(backend->callCount(InMemoryBackend::Op::Read, flag), 1);
    // The page hears why it waits, read after read.
    ASSERT_GE(unreadable.count(), 2);
    EXPECT_FALSE(unreadable.at(0).at(0).toString().isEmpty());
    EXPECT_EQ(unreadable.at(0).at(1).toInt(), 1);
    EXPECT_EQ(unreadable.at(1).at(1).toInt(), 2);

    backend->setFailingKey(InMemoryBackend::Op::Read, flag, false);
    backend->setEmptyReadsOf(flag, 0);
    if (flag == std::string_view(storage_keys::kConsentDialogShown)) {
      // Asked for (the keyring was unlocked): read at once, not at its time.
      const qint64 asked = time.nowMillis();
      sequence.readAgainNow();
      driveShortTimers(
          time, [&] { return sequence.phase() != StartupSequence::Phase::running; }, 2000);
      EXPECT_LE(time.nowMillis() - asked, 250) << "the asked read waited for its schedule";
    }
    for (int i = 0; i < 6 && sequence.phase() == StartupSequence::Phase::running; ++i) {
      time.advance(std::chrono::seconds(15));
      driveShortTimers(
          time, [&] { return sequence.phase() != StartupSequence::Phase::running; }, 2000);
    }
    ASSERT_EQ(sequence.phase(), StartupSequence::Phase::ready) << sequence.failureText().toStdString();
    ASSERT_EQ(ready.count(), 1);
    EXPECT_TRUE(ready.at(0).at(0).toBool()) << "onboarding complete";
    EXPECT_TRUE(ready.at(0).at(1).toBool()) << "consent asked before";
    EXPECT_EQ(backend->value(flag), "true") << "nothing written over it";
    ASSERT_TRUE(driveShortTimers(time, [&] { return services.appState().isInitialized(); }));
  }
}

} // namespace

// The last write of an earlier run is still in the store's write-ahead
// record: the history the first load shows is the one it holds, so the
// read that starts before the services is made after the replay.
TEST_F(StartupSequenceTest, TheFirstLoadShowsTheHistoryOfAPendingWriteAheadRecord) {
  const Conversation older = Conversation::create(AIServiceType::chatGPT);
  Conversation::Changes changes;
  changes.title = QStringLiteral("before the last write");
  backend->put(storage_keys::kAllConversations,
               QString::fromStdString(ConversationsRecord::toJsonText({{AIServiceType::chatGPT, {older.copyWith(changes)}}})));
  const Conversation newer = Conversation::create(AIServiceType::claude);
  const Json newerRecord = ConversationsRecord::toJson({{AIServiceType::claude, {newer}}});
  Json operation = Json::object();
  operation["value"] = newerRecord;
  Json wal = Json::object();
  wal["version"] = 1;
  wal["operationCount"] = 1;
  wal["operations"] = Json::object();
  wal["operations"][storage_keys::kAllConversations] = operation;
  backend->put(storage_keys::kWalPending, QString::fromStdString(toJsonText(wal)));
  backend->put(storage_keys::kOnboardingComplete, "true");
  backend->put(storage_keys::kConsentDialogShown, "true");
  AppServices services(servicesConfig(QString()));
  StartupSequence::Config config = StartupSequence::Config::fromServices(services);
  const auto stub = []() -> QCoro::Task<void> { co_return; };
  config.steps.services = {{"AuthService", stub, {}}, {"RemoteModelConfig", stub, {}}, {"ClaudeModelService", stub, {}}};
  StartupSequence sequence(std::move(config));
  run(sequence);
  ASSERT_EQ(sequence.phase(), StartupSequence::Phase::ready) << sequence.failureText().toStdString();
  ASSERT_TRUE(driveShortTimers(time, [&] { return services.appState().isInitialized(); }));
  const auto &lists = services.appState().conversations();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].first, AIServiceType::claude);
  ASSERT_EQ(lists[0].second.size(), 1);
  EXPECT_EQ(lists[0].second[0].id(), newer.id());
  EXPECT_FALSE(backend->value(storage_keys::kWalPending));
}
