/*
 * Drives SentryConfig through EnhancedSecureStorage backed by an in-memory keychain under virtual
 * time. initialize reads the DSN and the stored "prefs_sentry_consent" key. isEnabled depends on
 * the DSN alone, while shouldSendEvent also needs consent. setUserConsent takes effect in memory
 * at once and writes to the store afterwards. The backend is set through a static call, so SetUp
 * installs the fixture's store and TearDown resets it to nullptr after each test.
 */
#include "config/environment_config.h"
#include "config/sentry_config.h"
#include "orvel_build_settings.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;
using Op = InMemoryBackend::Op;

namespace {
const QString kRealDsn = "https://0123456789abcdef0123456789abcdef@o42.ingest.sentry.io/4501234";
}

class SentryConfigTest : public VirtualTimeTest {
protected:
  void SetUp() override { EnhancedSecureStorage::setBackend(store); }
  void TearDown() override { EnhancedSecureStorage::setBackend(nullptr); }

  void initialize(const QString &dsn) {
    auto p = probe(config->initialize(std::make_shared<EnhancedSecureStorage>(), EnvironmentConfig().withSentryDsn(dsn)));
    // Without a stored consent the read is retried; one virtual second lets the retries end so the
    // probe completes.
    time.advance(1s); // an absent consent costs the read retries
    ASSERT_TRUE(p->done);
  }

  std::shared_ptr<InMemoryBackend> store = std::make_shared<InMemoryBackend>();
  std::shared_ptr<SentryConfig> config = std::make_shared<SentryConfig>();
};

TEST_F(SentryConfigTest, DsnPlaceholdersDisableReporting) {
  EXPECT_EQ(config->dsn(), "");
  EXPECT_FALSE(config->isEnabled());
  EXPECT_FALSE(config->shouldSendEvent());

  struct Case {
    QString dsn;
    QString expectedDsn;
    bool enabled;
  };
  // expectedDsn is what dsn() reports: a placeholder DSN reports as empty, and a DSN can be
  // reported yet still leave reporting disabled.
  const std::vector<Case> cases{
      {EnvironmentConfig().sentryDsn(), "", false}, // the build's default is a placeholder
      {"https://your-public-key@o42.ingest.sentry.io/4501234", "", false},
      {"https://0123456789abcdef0123456789abcdef@o42.ingest.sentry.io/0000000",
       "https://0123456789abcdef0123456789abcdef@o42.ingest.sentry.io/0000000", false},
      {"", "", false},
      {kRealDsn, kRealDsn, true},
  };
  // Consent is stored as true for every case, so only the DSN decides both isEnabled and
  // shouldSendEvent.
  store->put("prefs_sentry_consent", "true");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dsn.toStdString());
    // Each case needs a fresh config because a second initialize changes nothing, as a later test
    // shows.
    config = std::make_shared<SentryConfig>();
    initialize(c.dsn);
    EXPECT_EQ(config->dsn(), c.expectedDsn);
    EXPECT_EQ(config->isEnabled(), c.enabled);
    EXPECT_EQ(config->shouldSendEvent(), c.enabled);
  }
}

TEST_F(SentryConfigTest, ConsentTakesEffectAtOnceAndIsStored) {
  initialize(kRealDsn);
  EXPECT_TRUE(config->isEnabled());
  EXPECT_FALSE(config->shouldSendEvent());
  // No consent was stored here, and the absent key is read four times in all.
  EXPECT_EQ(store->callCount(Op::Read, "prefs_sentry_consent"), 4);

  // With writes failing, consent still holds in memory: the probe ends without error while the
  // store stays without the key.
  store->setFailing(Op::Write); // in memory it holds even when storing fails
  auto p = probe(config->setUserConsent(true));
  EXPECT_TRUE(config->shouldSendEvent());
  time.flush();
  EXPECT_TRUE(p->done);
  EXPECT_FALSE(p->error);
  EXPECT_FALSE(store->value("prefs_sentry_consent"));

  store->setFailing(Op::Write, false);
  probe(config->setUserConsent(false));
  time.flush();
  EXPECT_FALSE(config->shouldSendEvent());
  EXPECT_EQ(store->value("prefs_sentry_consent"), "false");
}

TEST_F(SentryConfigTest, StoredConsentIsLoadedOnceAndAFailedLoadIsNoConsent) {
  store->put("prefs_sentry_consent", "true");
  initialize(kRealDsn);
  EXPECT_TRUE(config->shouldSendEvent());

  store->put("prefs_sentry_consent", "false");
  // The second initialize is ignored: the DSN and consent stay as they were and the store is never
  // read again.
  initialize("https://your-public-key@o1.ingest.sentry.io/1"); // second call: nothing changes
  EXPECT_TRUE(config->shouldSendEvent());
  EXPECT_EQ(config->dsn(), kRealDsn);
  EXPECT_EQ(store->callCount(Op::Read), 1);

  config = std::make_shared<SentryConfig>();
  store->put("prefs_sentry_consent", "true");
  // A failed consent read counts as no consent, while the real DSN still keeps reporting enabled.
  store->setFailing(Op::Read);
  initialize(kRealDsn);
  EXPECT_TRUE(config->isEnabled());
  EXPECT_FALSE(config->shouldSendEvent());
}

TEST_F(SentryConfigTest, ReleaseEnvironmentTagsAndLegalPages) {
  EXPECT_EQ(config->release(), "1.0.0+1");
  EXPECT_EQ(config->environment(), "development");
  // The debug and release tags always carry opposite values, both taken from kReleaseBuild; the
  // tag order is fixed.
  const bool release = build::kReleaseBuild;
  const std::vector<std::pair<QString, QString>> expected{
      {"platform", "linux"},
      {"debug_mode", release ? "false" : "true"},
      {"profile_mode", "false"},
      {"release_mode", release ? "true" : "false"},
  };
  EXPECT_EQ(SentryConfig::tags(), expected);

  const EnvironmentConfig env;
  EXPECT_EQ(env.privacyPolicyUrl(), QString::fromUtf8(build::kWebsiteUrl) + "/privacy");
  EXPECT_EQ(env.termsOfUseUrl(), QString::fromUtf8(build::kWebsiteUrl) + "/terms");
  // A default-constructed EnvironmentConfig reports itself as not initialized.
  EXPECT_FALSE(env.isInitialized());
}
