/*
 * Exercises RemoteModelConfigService against a fake remote-config backend, a fake key-value store
 * and virtual time. Services come from makeService, which builds the config client from the
 * backend's options, runs on the virtual timers and collects the names of parameters that fail to
 * parse. Tests seed the store with storeCache and run either initialize or the initializeFromStore
 * then completeInitialization pair. They then check fetch counts, model ids, the stored cache and
 * its write time, and the changed signal; resumes and live updates are checked the same way.
 * Services made through makeService stay owned by the fixture, which disposes them all before it
 * settles.
 */
#include "catalogue_test_support.h"
#include "fake_remote_config_backend.h"
#include "models/ai_service.h"
#include "services/catalogue/remote_model_config_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using namespace std::chrono_literals;

// Joins the given JSON object texts with commas inside brackets, so two records give "[r1,r2]" and
// an empty list gives "[]"; the texts are not checked, so a malformed record passes through as
// written.
QString records(std::initializer_list<const char *> jsonRecords) {
  QStringList parts;
  for (const char *r : jsonRecords) parts << QString::fromUtf8(r);
  return QStringLiteral("[") + parts.join(QLatin1Char(',')) + QStringLiteral("]");
}

class RemoteModelConfigServiceTest : public ::testing::Test {
protected:
  // Every test starts with one service; later makeService calls repoint service at the newest one
  // while the vector keeps the older ones alive until teardown.
  RemoteModelConfigServiceTest() { service = makeService(); }
  ~RemoteModelConfigServiceTest() override {
    // All services are disposed before the settle, and the predicate never turns true, so settle
    // runs its whole limit of 50 while the fixture's fakes, destroyed only after this body, still
    // exist.
    for (auto &s : services) s->dispose();
    test::settle(
        time, [] { return false; }, 50); // let the live-update loops wind down
  }

  std::unique_ptr<RemoteModelConfigService> makeServiceOwned() {
    auto options = backend.options();
    // The factory lambda holds its own copy of the backend options, so each client the service
    // asks for is made from the same fake backend settings.
    auto s = std::make_unique<RemoteModelConfigService>([options] { return test::makeRemoteConfig(options); }, &time.timers());
    // Only the parameter name is kept and the exception is dropped; the bad-parameter test
    // compares this list, in order, with the names it broke.
    s->setParseErrorReporter([this](const QString &parameter, const std::exception_ptr &) { reported << parameter; });
    return s;
  }
  // Returns a non-owning pointer; ownership stays in services so each one is disposed in the
  // destructor.
  RemoteModelConfigService *makeService() {
    services.push_back(makeServiceOwned());
    return services.back().get();
  }
  QStringList ids() {
    QStringList list;
    for (const auto &m : service->models()) list << m.id;
    return list;
  }
  // Seeds the three keys the service reads at start: the first-launch flag set to "true" so it is
  // not treated as a first launch, the cached array, and, unless nullopt is passed, the write time
  // in wall-clock milliseconds.
  void storeCache(const QString &array, std::optional<qint64> writtenAtMillis) {
    store.store->put(QStringLiteral("remote_model_first_launch_done"), QStringLiteral("true"));
    store.store->put(QStringLiteral("cache_remote_model_cache"), array);
    if (writtenAtMillis) store.store->put(QStringLiteral("remote_model_last_update"), QString::number(*writtenAtMillis));
  }
  // Reads the virtual wall clock, which only moves with time.advance, so ages computed from it are
  // exact to the millisecond.
  qint64 nowMillis() { return time.timers().clock().wallMillis(); }

  test::VirtualTime time;
  test::StoreFixture store;
  test::FakeRemoteConfigBackend backend;
  std::vector<std::unique_ptr<RemoteModelConfigService>> services;
  // Non-owning; always points at the service made last.
  RemoteModelConfigService *service = nullptr;
  QStringList reported;
};

TEST_F(RemoteModelConfigServiceTest, FirstLaunchMarksTheStoreThenFetches) {
  backend.setTemplate(
      QMap<QString, QString>{{"claude_models", records({R"({"id":"claude-remote","provider":"claude","isRecommended":true})"})},
                             {"openai_models", ""}},
      3);
  std::optional<QString> markedAtFetch;
  // Samples the first-launch key at the moment the request reaches the backend, which shows the
  // flag is written before the fetch rather than after it.
  backend.onFetch([&](const test::FakeHttpRequest &) { markedAtFetch = store.store->value("remote_model_first_launch_done"); });
  QSignalSpy changed(service, &RemoteModelConfigService::changed);

  test::drive(time, service->initialize());
  EXPECT_EQ(markedAtFetch, QStringLiteral("true"));
  EXPECT_EQ(backend.fetchCount(), 1);
  EXPECT_TRUE(service->isInitialized());
  EXPECT_FALSE(service->isLoading());
  EXPECT_FALSE(service->isFirstLaunch());
  EXPECT_GE(changed.count(), 2);
  // The remote value wins; an empty remote value is skipped; defaults fill the rest.
  EXPECT_EQ(ids().first(), QStringLiteral("claude-remote"));
  EXPECT_FALSE(ids().contains("gpt-5.4"));
  EXPECT_TRUE(ids().contains("gemini-2.5-pro") && ids().contains("sonar") && ids().contains("fal-ai/veo3.1"));
  // The sixteen ids are the one remote record plus three, three and nine built-in entries, among
  // them the gemini, sonar and fal ids checked above; gpt-5.4 is absent because openai_models was
  // sent empty.
  EXPECT_EQ(ids().size(), 1 + 3 + 3 + 9);
  const auto cached = store.store->value("cache_remote_model_cache");
  ASSERT_TRUE(cached);
  // The cache holds the whole merged list of sixteen, not just the remote record.
  EXPECT_EQ(Json::parse(cached->toStdString()).size(), 16u);
  // The write time is stamped with the virtual clock's current millis.
  EXPECT_EQ(store.store->value("remote_model_last_update"), QString::number(nowMillis()));
}

TEST_F(RemoteModelConfigServiceTest, LaterStartsFetchOnlyAfterSixHours) {
  struct Case {
    const char *what;
    qint64 ageMillis;
    bool fetches;
  };
  // The boundary cases show the age must be strictly over six hours: 21600000 ms does not fetch,
  // 21601000 ms does, and a write time one minute in the future also counts as stale.
  const Case cases[] = {
      {"five hours", 5 * 3600 * 1000, false},
      {"exactly six hours", 6 * 3600 * 1000, false},
      {"six hours and a second", 6 * 3600 * 1000 + 1000, true},
      {"written in the future", -60 * 1000, true},
  };
  backend.setTemplate(QMap<QString, QString>{{"claude_models", records({R"({"id":"remote","provider":"claude"})"})}}, 2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int fetchesBefore = backend.fetchCount();
    // Each case rewrites the cache relative to the current virtual time and builds a fresh
    // service, so only the store and the backend carry over between cases.
    storeCache(records({R"({"id":"cached","provider":"claude"})"}), nowMillis() - c.ageMillis);
    service = makeService();
    test::drive(time, service->initialize());
    // The backend's fetch counter is cumulative across cases, hence the difference from the count
    // taken before this case.
    EXPECT_EQ(backend.fetchCount() - fetchesBefore, c.fetches ? 1 : 0);
    EXPECT_EQ(ids().first(), c.fetches ? QStringLiteral("remote") : QStringLiteral("cached"));
  }
}

TEST_F(RemoteModelConfigServiceTest, TheStoredPartServesTheCacheAndLeavesTheFetchToTheCompletion) {
  backend.setTemplate(QMap<QString, QString>{{"claude_models", records({R"({"id":"remote","provider":"claude"})"})}}, 2);
  // Seven hours old, so the cache is stale and the completion step owes a fetch.
  storeCache(records({R"({"id":"cached","provider":"claude"})"}), nowMillis() - 7 * 3600 * 1000);
  test::drive(time, service->initializeFromStore());
  EXPECT_EQ(backend.server().requestCount(), 0); // nothing asked of the network
  EXPECT_TRUE(service->isInitialized());
  EXPECT_FALSE(service->isLoading());
  // Live updates stay off until completeInitialization; initializeFromStore only reads the store.
  EXPECT_FALSE(service->hasLiveUpdates());
  EXPECT_EQ(service->preferredModelIdForProvider("claude"), QStringLiteral("cached"));
  // A resume meanwhile does not start a second fetch beside the one due.
  QSignalSpy changed(service, &RemoteModelConfigService::changed);
  // probe starts the completion without driving it, so the loading state can be seen while the
  // fetch is still pending.
  auto completion = test::probe(service->completeInitialization());
  EXPECT_TRUE(service->isLoading());
  test::drive(time, service->onAppResume());
  ASSERT_TRUE(test::settle(time, [&] { return completion->done; }));
  // One fetch in total: the resume during loading did not add its own.
  EXPECT_EQ(backend.fetchCount(), 1);
  EXPECT_EQ(ids().first(), QStringLiteral("remote"));
  EXPECT_TRUE(service->hasLiveUpdates());
  EXPECT_FALSE(service->isLoading());
  EXPECT_EQ(changed.count(), 2); // loading starts, loading ends

  // A fresh cache: the completion fetches nothing but listens.
  storeCache(records({R"({"id":"cached","provider":"claude"})"}), nowMillis());
  service = makeService();
  test::drive(time, service->initializeFromStore());
  // The fetch counter still reads one from the first half, so the fresh cache caused no fetch.
  test::drive(time, service->completeInitialization());
  EXPECT_EQ(backend.fetchCount(), 1);
  // The fresh cache is served as it is, with no built-in entries added to it.
  EXPECT_EQ(ids(), QStringList{"cached"});
  EXPECT_TRUE(service->hasLiveUpdates());
}

TEST_F(RemoteModelConfigServiceTest, BadParameterIsReportedWhileTheOthersParse) {
  backend.setTemplate(
      QMap<QString, QString>{
          {"claude_models", records({R"({"id":"c1","provider":"claude"})", R"({"id":5})", R"({"id":"c3","provider":"claude"})"})},
          {"gemini_models", "not json"},
          {"perplexity_models", R"({"id":"not an array"})"},
      },
      4);
  test::drive(time, service->initialize());
  // Each broken parameter is reported once, in this order; claude_models is reported even though
  // c1 from it still parses.
  EXPECT_EQ(reported, (QStringList{"claude_models", "gemini_models", "perplexity_models"}));
  // The expected list holds c1 from the partly broken claude parameter, the openai default gpt-5.4
  // because the template has no openai_models, and the nine fal defaults; the failed gemini and
  // perplexity parameters contribute no ids.
  EXPECT_EQ(ids(), (QStringList{"c1", "gpt-5.4", "fal-ai/veo3.1", "fal-ai/veo3.1/fast", "fal-ai/sora-2/text-to-video",
                                "fal-ai/sora-2/text-to-video/pro", "fal-ai/bytedance/seedance/v1.5/pro/text-to-video",
                                "fal-ai/gemini-25-flash-image", "wan/v2.6/text-to-video",
                                "fal-ai/kling-video/v3/standard/text-to-video", "fal-ai/kling-video/v3/pro/text-to-video"}));
}

TEST_F(RemoteModelConfigServiceTest, AllParametersEmptyKeepsModelsAndCache) {
  const QString cache = records({R"({"id":"cached","provider":"claude"})"});
  // Seven hours old, so initialize fetches, as the fetch count below confirms.
  const qint64 written = nowMillis() - 7 * 3600 * 1000;
  storeCache(cache, written);
  QMap<QString, QString> empty;
  for (const char *name : {"claude_models", "openai_models", "gemini_models", "perplexity_models", "fal_models"})
    empty.insert(name, "");
  backend.setTemplate(empty, 5);
  test::drive(time, service->initialize());
  EXPECT_EQ(backend.fetchCount(), 1);
  // With every parameter empty, the fetch changes nothing: the models, the stored array and its
  // write time all stay as seeded.
  EXPECT_EQ(ids(), QStringList{"cached"});
  EXPECT_EQ(store.store->value("cache_remote_model_cache"), cache);
  EXPECT_EQ(store.store->value("remote_model_last_update"), QString::number(written));
}

TEST_F(RemoteModelConfigServiceTest, ProvidersMatchIgnoringCaseAndSkipUnavailable) {
  backend.setTemplate(std::nullopt); // no remote template: the built-in defaults
  test::drive(time, service->initialize());
  // The upper-case query still matches entries whose provider is stored as lower-case fal.
  const auto fal = service->getModelsForProvider("FAL");
  ASSERT_EQ(fal.size(), 5);
  for (const auto &m : fal) EXPECT_EQ(m.provider, QStringLiteral("fal"));
  QStringList gemini;
  for (const auto &m : service->getModelsForProvider("gemini")) gemini << m.id;
  // gemini-2.5-pro comes before gemini-2.5-flash, so the catalogue order is kept.
  EXPECT_EQ(gemini, (QStringList{"gemini-2.5-pro", "gemini-2.5-flash"}));
  const auto claude = service->getClaudeModelsFromRemote();
  ASSERT_EQ(claude.size(), 1);
  // The one claude entry carries a context window of 1000000.
  EXPECT_EQ(claude.first().contextWindow, 1000000);
}

TEST_F(RemoteModelConfigServiceTest, ResumeRefreshesOnlyAnExpiredCacheAfterInitialising) {
  backend.setTemplate(QMap<QString, QString>{}, 1);
  // Before initialize, a resume fetches nothing.
  test::drive(time, service->onAppResume());
  EXPECT_EQ(backend.fetchCount(), 0);
  test::drive(time, service->initialize());
  EXPECT_EQ(backend.fetchCount(), 1);
  const auto written = store.store->value("remote_model_last_update");
  // Five hours after the fetch the cache is still inside its six-hour window.
  time.advance(5h);
  {
    // The client's own six-hour throttle would hide a refresh from the
    // server: the service itself must not start one.
    QSignalSpy quiet(service, &RemoteModelConfigService::changed);
    test::drive(time, service->onAppResume());
    EXPECT_EQ(quiet.count(), 0);
    EXPECT_EQ(store.store->value("remote_model_last_update"), written);
  }
  EXPECT_EQ(backend.fetchCount(), 1);
  // The total age is now six hours and one second, past the strict six-hour limit, so this resume
  // fetches.
  time.advance(1h + 1s);
  QSignalSpy changed(service, &RemoteModelConfigService::changed);
  test::drive(time, service->onAppResume());
  EXPECT_EQ(backend.fetchCount(), 2);
  EXPECT_EQ(changed.count(), 2); // loading starts, loading ends
}

TEST_F(RemoteModelConfigServiceTest, MissingHandleFallsBackToTheCache) {
  // No write time is stored; the cached openai entry must still be served.
  storeCache(records({R"({"id":"cached","provider":"openai"})"}), std::nullopt);
  // The client factory throws, so the service never gets a config handle and must work from the
  // store alone.
  auto s = std::make_unique<RemoteModelConfigService>(
      []() -> std::shared_ptr<RemoteConfigClient> { throw std::runtime_error("no Firebase app"); }, &time.timers());
  test::drive(time, s->initialize());
  EXPECT_TRUE(s->isInitialized());
  ASSERT_EQ(s->models().size(), 1);
  EXPECT_EQ(s->preferredModelIdForProvider("openai"), QStringLiteral("cached"));
  test::drive(time, s->forceRefresh()); // no handle: nothing happens, nothing fails
  EXPECT_EQ(s->models().size(), 1);
  // The backend sees no request at all because this service's factory never reaches it.
  EXPECT_EQ(backend.server().requestCount(), 0);
}

TEST_F(RemoteModelConfigServiceTest, LiveUpdateReplacesTheModels) {
  backend.setTemplate(QMap<QString, QString>{{"claude_models", records({R"({"id":"v1","provider":"claude"})"})}}, 1);
  // The realtime stream writes "[" and stalls, then sends a version object and stalls again; each
  // stall holds the response until server().release().
  backend.setRealtimeAnswer([] {
    return test::FakeHttpResponse(200).chunked().write("[").stall().write("{\"latestTemplateVersionNumber\":\"2\"}").stall();
  });
  test::drive(time, service->initialize());
  EXPECT_TRUE(service->hasLiveUpdates());
  ASSERT_EQ(ids().first(), QStringLiteral("v1"));
  // Waiting for the first stall makes sure the live-update connection is open before the template
  // moves to version 2.
  ASSERT_TRUE(backend.server().waitForStalled(1));
  backend.setTemplate(QMap<QString, QString>{{"claude_models", records({R"({"id":"v2","provider":"claude"})"})}}, 2);
  QSignalSpy changed(service, &RemoteModelConfigService::changed);
  // Releasing lets the version object through, after which the service loads the v2 template and
  // emits changed.
  backend.server().release();
  ASSERT_TRUE(test::settle(time, [&] { return changed.count() > 0; }));
  EXPECT_EQ(ids().first(), QStringLiteral("v2"));
  service->dispose();
  EXPECT_FALSE(service->hasLiveUpdates());
  // The second release frees the last stall so the fake response can end after dispose.
  backend.server().release();
}

// What every model sends on the built-in catalogue: the recommended flags
// decide, and the seven types on the shared "fal" key follow the first one.
TEST_F(RemoteModelConfigServiceTest, EffectiveModelsOfEveryTypeOnTheBuiltInDefaults) {
  backend.setTemplate(std::nullopt);
  test::drive(time, service->initialize());
  const std::pair<AIServiceType, const char *> expected[] = {
      {AIServiceType::chatGPT, "gpt-5.4"},
      {AIServiceType::gemini, "gemini-2.5-pro"},
      {AIServiceType::claude, "claude-sonnet-4-6"},
      {AIServiceType::perplexity, "sonar-pro"},
      {AIServiceType::falSora2, "fal-ai/veo3.1"},
      {AIServiceType::falVeo3, "fal-ai/veo3.1"},
      {AIServiceType::falSeedance, "fal-ai/veo3.1"},
      {AIServiceType::falNanoBanana, "fal-ai/gemini-25-flash-image"},
      {AIServiceType::falWan26, "wan/v2.6/text-to-video"},
      {AIServiceType::falKling3, "fal-ai/kling-video/v3/standard/text-to-video"},
      {AIServiceType::falHailuo02Ttv, "fal-ai/veo3.1"},
      {AIServiceType::falHailuo02Itv, "fal-ai/veo3.1"},
      {AIServiceType::falHailuo02ProTtv, "fal-ai/veo3.1"},
      {AIServiceType::falHailuo02ProItv, "fal-ai/veo3.1"},
      {AIServiceType::gptImage1, "gpt-image-1.5"}, // no catalogue entries: the built-in id
      {AIServiceType::gptImage1Mini, "gpt-image-1-mini"},
  };
  // The table has to list every AIServiceType, so a new type fails this assertion until it gets an
  // expected id.
  ASSERT_EQ(std::size(expected), static_cast<std::size_t>(allAIServiceTypes().size()));
  // Each type is resolved against the loaded service with nullptr as the first argument, and the
  // id must match its row.
  for (const auto &[type, id] : expected)
    EXPECT_EQ(AIService(type, "x", QString(), 0).getEffectiveModel(nullptr, service), QLatin1String(id))
        << aiServiceTypeName(type).toStdString();
}

TEST_F(RemoteModelConfigServiceTest, EffectiveModelsFollowTheLoadedCatalogue) {
  backend.setTemplate(QMap<QString, QString>{{"fal_models", records({R"({"id":"fal-a","provider":"fal"})",
                                                                     R"({"id":"fal-b","provider":"fal"})"})}},
                      1);
  auto sora = AIService(AIServiceType::falSora2, "Sora 2", QString(), 0);
  EXPECT_EQ(sora.getEffectiveModel(nullptr, service), QStringLiteral("fal-ai/sora-2/text-to-video")); // not loaded yet
  test::drive(time, service->initialize());
  // All seven types that share the fal key take fal-a, the first of the two loaded records.
  for (AIServiceType type :
       {AIServiceType::falSora2, AIServiceType::falVeo3, AIServiceType::falSeedance, AIServiceType::falHailuo02Ttv,
        AIServiceType::falHailuo02Itv, AIServiceType::falHailuo02ProTtv, AIServiceType::falHailuo02ProItv}) {
    EXPECT_EQ(AIService(type, "x", QString(), 0).getEffectiveModel(nullptr, service), QStringLiteral("fal-a"))
        << aiServiceTypeName(type).toStdString();
  }
  // falNanoBanana and gemini keep the ids they had on the built-in catalogue, since the template
  // only changed fal_models.
  EXPECT_EQ(AIService(AIServiceType::falNanoBanana, "x", QString(), 0).getEffectiveModel(nullptr, service),
            QStringLiteral("fal-ai/gemini-25-flash-image"));
  EXPECT_EQ(AIService(AIServiceType::gemini, "x", QString(), 0).getEffectiveModel(nullptr, service),
            QStringLiteral("gemini-2.5-pro"));
}

} // namespace
} // namespace orvel
