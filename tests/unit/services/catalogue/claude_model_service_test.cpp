/*
 * Exercises the model service against the fake Remote Config backend, an in-memory keychain store
 * and virtual time. The fixture seeds the cached list and its last-update time directly into the
 * store. loadedCatalogue builds a catalogue whose fetch finds no template, so only the built-in
 * defaults remain. The tests follow the list and selection through full initialisation and through
 * the split between the store-only start and the later completion. They also cover stale,
 * future-dated and unreadable caches, stored selections, the fallback order and store read
 * failures.
 */
#include "catalogue_test_support.h"
#include "fake_remote_config_backend.h"
#include "models/ai_service.h"
#include "services/catalogue/claude_model_service.h"
#include "services/catalogue/remote_model_config_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Collects ids in list order, so comparisons check order as well as membership.
QStringList idsOf(const QList<ClaudeModel> &models) {
  QStringList ids;
  for (const auto &m : models) ids << m.id;
  return ids;
}

class ClaudeModelServiceTest : public ::testing::Test {
protected:
  // The catalogue is disposed first. The settle with a never-true predicate then runs the full 50
  // ms, so pending work finishes before the members are destroyed.
  ~ClaudeModelServiceTest() override {
    if (catalogue) catalogue->dispose();
    test::settle(
        time, [] { return false; }, 50);
  }

  // A catalogue initialised against the fake backend (built-in defaults only).
  RemoteModelConfigService *loadedCatalogue() {
    // Options are captured by value so the factory does not depend on the fixture's lifetime. Each
    // call replaces, and so destroys, the previous catalogue.
    auto options = backend.options();
    catalogue = std::make_unique<RemoteModelConfigService>([options] { return test::makeRemoteConfig(options); });
    // No template means the fetch answers NO_TEMPLATE and the catalogue keeps its built-in
    // records.
    backend.setTemplate(std::nullopt);
    test::drive(time, catalogue->initialize());
    return catalogue.get();
  }
  // Writes the timestamp ageMillis before the virtual wall clock. A negative age puts it in the
  // future.
  void cache(const char *array, qint64 ageMillis) {
    store.store->put("cache_claude_models_cache", QString::fromUtf8(array));
    store.store->put("claude_models_last_update", QString::number(time.timers().clock().wallMillis() - ageMillis));
  }

  test::VirtualTime time;
  test::StoreFixture store;
  test::FakeRemoteConfigBackend backend;
  std::unique_ptr<RemoteModelConfigService> catalogue;
  // Declared last, so it is destroyed before the catalogue and store it uses.
  ClaudeModelService service{&time.timers()};
};

// One minute is well inside the expiry window; seven hours is past the six-hour edge.
constexpr qint64 kFresh = 60 * 1000;
constexpr qint64 kStale = 7 * 3600 * 1000;

// B is the only recommended record, and it sits second.
const char *kThree = R"([{"id":"A","category":"stable"},{"id":"B","isRecommended":true,"category":"latest"},)"
                     R"({"id":"C","category":"stable"}])";

// With nothing cached, the service takes the catalogue's one record and writes it to the cache
// stamped with the current virtual time.
TEST_F(ClaudeModelServiceTest, FreshStoreTakesTheCataloguesClaudeModels) {
  service.setRemoteModelConfigService(loadedCatalogue());
  QSignalSpy changed(&service, &ClaudeModelService::changed);
  test::drive(time, service.initialize());
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(idsOf(service.models()), QStringList{"claude-sonnet-4-6"});
  EXPECT_EQ(service.models().first().description,
            QStringLiteral("High-performance model with hybrid reasoning and 1M context")); // the catalogue's record
  EXPECT_EQ(service.selectedModelId(), QStringLiteral("claude-sonnet-4-6"));
  // The selection comes first, followed by the built-in ids not already listed.
  EXPECT_EQ(idsOf(service.fallbackHierarchy()), (QStringList{"claude-sonnet-4-6", "claude-haiku-4-5-20251001"}));
  EXPECT_TRUE(store.store->value("cache_claude_models_cache"));
  EXPECT_EQ(store.store->value("claude_models_last_update"), QString::number(time.timers().clock().wallMillis()));
  // The selection is what a Claude record sends.
  EXPECT_EQ(AIService::getAllServices().at(1).getEffectiveModel(&service, catalogue.get()), QStringLiteral("claude-sonnet-4-6"));
}

// The client factory returns null and initialize is never called. The built-in list then serves,
// with its own descriptions rather than the catalogue's.
TEST_F(ClaudeModelServiceTest, UninitialisedCatalogueGivesTheBuiltInModels) {
  RemoteModelConfigService idle([]() -> std::shared_ptr<RemoteConfigClient> { return nullptr; }, &time.timers());
  service.setRemoteModelConfigService(&idle);
  test::drive(time, service.initialize());
  EXPECT_EQ(idsOf(service.models()), (QStringList{"claude-sonnet-4-6", "claude-haiku-4-5-20251001"}));
  EXPECT_EQ(service.models().first().description, QStringLiteral("High performance balanced model with 1M context"));
  EXPECT_EQ(service.selectedModelId(), QStringLiteral("claude-sonnet-4-6"));
}

// Hierarchy: the selection, then the rest of the cached list in order, then the two built-in ids.
TEST_F(ClaudeModelServiceTest, CachedListWithStoredSelection) {
  struct Case {
    const char *what;
    const char *lastSelected; // nullptr: none stored
    const char *selected;
    QStringList hierarchy;
  };
  const Case cases[] = {
      {"stored B", "B", "B", {"B", "A", "C", "claude-sonnet-4-6", "claude-haiku-4-5-20251001"}},
      {"unknown id selects the first", "Z", "A", {"A", "B", "C", "claude-sonnet-4-6", "claude-haiku-4-5-20251001"}},
      {"nothing stored: first recommended", nullptr, "B", {"B", "A", "C", "claude-sonnet-4-6", "claude-haiku-4-5-20251001"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cache(kThree, kFresh);
    if (c.lastSelected) store.store->put("prefs_last_selected_model", c.lastSelected);
    else test::drive(time, store.store->remove(QStringLiteral("prefs_last_selected_model")));
    ClaudeModelService s{&time.timers()};
    s.setRemoteModelConfigService(loadedCatalogue());
    test::drive(time, s.initialize());
    EXPECT_EQ(idsOf(s.models()), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(s.selectedModelId(), QString::fromLatin1(c.selected));
    EXPECT_EQ(idsOf(s.fallbackHierarchy()), c.hierarchy);
    // Disposed before the next case's loadedCatalogue replaces it.
    catalogue->dispose();
  }
}

// Before the first screen a stale cache serves; once the catalogue has
// fetched, the list is what a fetch before the cache load would have given.
TEST_F(ClaudeModelServiceTest, AStaleCacheServesUntilTheCompletionTakesTheCatalogue) {
  struct Case {
    const char *what;
    const char *lastSelected; // nullptr: none stored
    const char *selectedBefore;
    const char *selectedAfter;
  };
  const Case cases[] = {
      {"nothing stored: the new list's recommended model", nullptr, "B", "claude-sonnet-4-6"},
      {"a stored choice stays", "C", "C", "C"},
  };
  // The stale cache serves at first. Completion then fetches, replaces the list with the
  // catalogue's one record, re-stamps the cache and emits changed once.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cache(kThree, kStale);
    if (c.lastSelected) store.store->put("prefs_last_selected_model", c.lastSelected);
    ClaudeModelService s{&time.timers()};
    s.setRemoteModelConfigService(loadedCatalogue());
    test::drive(time, s.initializeFromStore());
    EXPECT_EQ(idsOf(s.models()), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(s.selectedModelId(), QString::fromLatin1(c.selectedBefore));
    QSignalSpy changed(&s, &ClaudeModelService::changed);
    test::drive(time, s.completeInitialization());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(idsOf(s.models()), QStringList{"claude-sonnet-4-6"});
    EXPECT_EQ(s.selectedModelId(), QString::fromLatin1(c.selectedAfter));
    // A stored choice heads the hierarchy even when it is missing from the new list.
    EXPECT_EQ(idsOf(s.fallbackHierarchy()).first(), QString::fromLatin1(c.selectedAfter));
    EXPECT_EQ(store.store->value("claude_models_last_update"), QString::number(time.timers().clock().wallMillis()));
    catalogue->dispose();
  }
  // A fresh cache: nothing left to do.
  cache(kThree, kFresh);
  // A fresh cache leaves completion nothing to fetch, so the cached three remain and no signal is
  // emitted.
  ClaudeModelService fresh{&time.timers()};
  fresh.setRemoteModelConfigService(loadedCatalogue());
  test::drive(time, fresh.initializeFromStore());
  QSignalSpy changed(&fresh, &ClaudeModelService::changed);
  test::drive(time, fresh.completeInitialization());
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(idsOf(fresh.models()), (QStringList{"A", "B", "C"}));
}

// No catalogue is set. Selecting R1 pulls the next recommended R2 ahead of S. The cached built-in
// id keeps its place, and only the missing built-in id is appended at the end.
TEST_F(ClaudeModelServiceTest, SelectedRecommendedModelLetsTheNextRecommendedIn) {
  cache(R"([{"id":"R1","isRecommended":true,"category":"latest"},{"id":"S","category":"stable"},)"
        R"({"id":"R2","isRecommended":true,"category":"latest"},{"id":"claude-haiku-4-5-20251001","category":"stable"}])",
        kFresh);
  store.store->put("prefs_last_selected_model", "R1");
  test::drive(time, service.initialize());
  EXPECT_EQ(idsOf(service.fallbackHierarchy()), (QStringList{"R1", "R2", "S", "claude-haiku-4-5-20251001", "claude-sonnet-4-6"}));
}

TEST_F(ClaudeModelServiceTest, UnreadableCacheRecord) {
  // A fractional window fails the model record's integer check, so this cache cannot be read.
  const char *realWindow = R"([{"id":"A","contextWindow":200000.5}])";
  // Fresh cache: nothing is fetched, the built-in models stand in.
  cache(realWindow, kFresh);
  test::drive(time, service.initialize());
  EXPECT_EQ(idsOf(service.models()), (QStringList{"claude-sonnet-4-6", "claude-haiku-4-5-20251001"}));
  // The unreadable entry is left in the store untouched.
  EXPECT_EQ(store.store->value("cache_claude_models_cache"), QString::fromUtf8(realWindow));

  // Expired cache: the catalogue's models are fetched and cached.
  cache(realWindow, kStale);
  ClaudeModelService second{&time.timers()};
  second.setRemoteModelConfigService(loadedCatalogue());
  test::drive(time, second.initialize());
  EXPECT_EQ(idsOf(second.models()), QStringList{"claude-sonnet-4-6"});
  // The stale entry is overwritten with the fetched list.
  EXPECT_NE(store.store->value("cache_claude_models_cache"), QString::fromUtf8(realWindow));
}

TEST_F(ClaudeModelServiceTest, CacheTimeInTheFutureCountsAsExpired) {
  // A timestamp an hour ahead counts as expired, as the cache test shows for any future time.
  cache(kThree, -3600 * 1000);
  service.setRemoteModelConfigService(loadedCatalogue());
  test::drive(time, service.initialize());
  EXPECT_EQ(idsOf(service.models()), QStringList{"claude-sonnet-4-6"}); // fetched, not the cached three
}

// No catalogue is set, and every store read fails. Initialisation still finishes with the built-in
// list and its first entry selected.
TEST_F(ClaudeModelServiceTest, StoreFailureStillLeavesModels) {
  store.store->setFailing(InMemoryBackend::Op::Read);
  test::drive(time, service.initialize());
  EXPECT_EQ(idsOf(service.models()), (QStringList{"claude-sonnet-4-6", "claude-haiku-4-5-20251001"}));
  EXPECT_EQ(service.selectedModelId(), QStringLiteral("claude-sonnet-4-6"));
}

} // namespace
} // namespace orvel
