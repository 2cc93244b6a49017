/*
 * Checks the named helpers of the secure storage against an in-memory backend that records every
 * call and can be made to fail. It covers each helper's fixed key and stored text, the defaults
 * its reads give, the settings rewrite, the one-time migration marker and swapping the installed
 * backend. finish lets five seconds of virtual time pass so that read retries end before results
 * are checked.
 */
#include "platform/keychain/keychain_exception.h"
#include "services/storage/storage_migration_service.h"
#include "storage_test_fixture.h"

#include <functional>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

using Storage = EnhancedSecureStorage;

// Each case pairs a named write with the key it must use and the exact text it must leave. JSON
// values are stored compactly, with no spaces.
TEST_F(StorageTest, NamedWritesUseTheirKeys) {
  struct Case {
    const char *name;
    std::function<QCoro::Task<bool>()> write;
    const char *key;
    const char *stored;
  };
  const std::vector<Case> cases{
      {"saveCache", [] { return Storage::saveCache("remote_model_cache", "[1]"); }, "cache_remote_model_cache", "[1]"},
      {"saveAuthData", [] { return Storage::saveAuthData("device_id", "d-1"); }, "auth_device_id", "d-1"},
      {"saveSettings",
       [] {
         return Storage::saveSettings(Json{{"theme", "dark"}});
       },
       "settings_data", R"({"theme":"dark"})"},
      {"saveAllConversations",
       [] {
         return Storage::saveAllConversations(Json{{"AIServiceType.gemini", Json::array()}});
       },
       "conv_all", R"({"AIServiceType.gemini":[]})"},
      {"setOnboardingComplete", [] { return Storage::setOnboardingComplete(); }, "prefs_onboarding_complete", "true"},
      {"setConsentDialogShown", [] { return Storage::setConsentDialogShown(); }, "prefs_consent_dialog_shown", "true"},
      {"setSentryConsent", [] { return Storage::setSentryConsent(false); }, "prefs_sentry_consent", "false"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(finish(c.write()));
    EXPECT_EQ(store->value(c.key), QString(c.stored));
  }
  // Seven cases leave seven items, so each write made exactly one record and none wrote a second
  // key.
  EXPECT_EQ(store->items().size(), static_cast<qsizetype>(cases.size()));
}

TEST_F(StorageTest, NamedReadsUseTheirKeysAndDefaults) {
  store->put("cache_claude_models_cache", "[]");
  store->put("auth_linked_email", "a@b.c");
  store->put("settings_data", R"({"x":1})");
  store->put("prefs_last_selected_model", "claude-x");
  // The text is "True", not "true", to show that the consent read also accepts another
  // capitalisation.
  store->put("prefs_sentry_consent", "True");
  EXPECT_EQ(finish(Storage::getCache("claude_models_cache")), "[]");
  EXPECT_EQ(finish(Storage::getAuthData("linked_email")), "a@b.c");
  EXPECT_EQ(finish(Storage::getSettings()), Json::parse(R"({"x":1})"));
  EXPECT_EQ(finish(Storage::getLastSelectedModel()), "claude-x");
  EXPECT_EQ(finish(Storage::getSentryConsent()), true);
  // Never stored: none, except the onboarding flag whose absence is false.
  EXPECT_EQ(finish(Storage::getConsentDialogShown()), std::nullopt);
  EXPECT_EQ(finish(Storage::getAllConversations()), std::nullopt);
  // With no record, the onboarding read answers false rather than none. A failing read gives the
  // same false.
  EXPECT_FALSE(finish(Storage::isOnboardingComplete()));
  store->setFailing(Op::Read);
  EXPECT_FALSE(finish(Storage::isOnboardingComplete()));
}

TEST_F(StorageTest, ClearLinkedEmailRewritesOnlyAStoredSettingsRecord) {
  store->put("settings_data", R"({"linkedEmail":"a@b.c","isEmailVerified":true,"imageVariants":2})");
  // The rewrite nulls the email, clears the verified flag and keeps every other field, here
  // imageVariants.
  finish(Storage::clearLinkedEmailFromSettings());
  EXPECT_EQ(store->value("settings_data"), R"({"linkedEmail":null,"isEmailVerified":false,"imageVariants":2})");

  EXPECT_TRUE(finish(Storage::remove("settings_data")));
  store->clearCalls();
  finish(Storage::clearLinkedEmailFromSettings());
  EXPECT_EQ(store->callCount(Op::Write), 0);
  // With no settings record, the read runs through all four retry reads, finds nothing and writes
  // nothing.
  EXPECT_EQ(store->callCount(Op::Read), 4);
  EXPECT_FALSE(store->value("settings_data"));

  // Failures are swallowed.
  store->put("settings_data", R"({"linkedEmail":"a@b.c"})");
  store->setFailing(Op::Write);
  EXPECT_NO_THROW(finish(Storage::clearLinkedEmailFromSettings()));
  store->setFailing(Op::Read);
  EXPECT_NO_THROW(finish(Storage::clearLinkedEmailFromSettings()));
  EXPECT_EQ(store->value("settings_data"), R"({"linkedEmail":"a@b.c"})");
}

TEST_F(StorageTest, MigrationIsMarkedOnceThenOnlyRead) {
  // The first run finds no marker, stores "true" under migration_completed_v2 and answers true.
  auto first = probe(StorageMigrationService::migrateToSecureStorage());
  ASSERT_TRUE(first->done); // one direct read: no retry delays
  EXPECT_TRUE(*first->value);
  EXPECT_EQ(store->value("migration_completed_v2"), "true");
  EXPECT_EQ(store->callCount(Op::Read), 1);

  store->clearCalls();
  EXPECT_TRUE(finish(StorageMigrationService::migrateToSecureStorage()));
  // Once the marker is set, a run reads it once and writes nothing.
  EXPECT_EQ(store->callCount(Op::Read), 1);
  EXPECT_EQ(store->callCount(Op::Write), 0);
}

TEST_F(StorageTest, MigrationFailures) {
  store->put("migration_completed_v2", "TRUE"); // only "true" counts
  EXPECT_FALSE(finish(Storage::isMigrationCompleted()));

  store->setFailing(Op::Write);
  // Marking lets the write failure through as a KeychainException, while the migration run catches
  // it and answers false.
  EXPECT_THROW(finish(Storage::markMigrationCompleted()), KeychainException);
  EXPECT_FALSE(finish(StorageMigrationService::migrateToSecureStorage()));

  store->setFailing(Op::Read);
  store->put("migration_completed_v2", "true");
  // A failing read counts as not completed even though "true" is stored.
  EXPECT_FALSE(finish(Storage::isMigrationCompleted()));
}

// SetUp installs the fixture's backend and TearDown resets it to none. In between, setBackend
// sends every later call to the new backend and leaves the old one untouched.
TEST_F(StorageTest, InstalledBackendIsUsedUntilReset) {
  EXPECT_EQ(Storage::backend(), store);
  auto other = std::make_shared<InMemoryBackend>();
  Storage::setBackend(other);
  EXPECT_TRUE(finish(Storage::setString("k", "v")));
  EXPECT_EQ(other->value("k"), "v");
  EXPECT_FALSE(store->value("k"));
}
