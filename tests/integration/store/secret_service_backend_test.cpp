// The store over the real Secret Service daemon. The items live under a
// service name of their own, so a run never touches the application's data.
#include "orvel_build_settings.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "platform/keychain/keychain_exception.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/keyring_session.h"
#include "support/virtual_time.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "support/required_component.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// The test service extends the build's keyring service name with ".tests", so the removeAll calls
// in SetUp and TearDown clear only items under this name.
const QString kTestService = QString::fromUtf8(build::kKeyringService) + QStringLiteral(".tests");

} // namespace

// Each test starts with an emptied keyring under kTestService and EnhancedSecureStorage routed to
// backend. It ends with the storage's backend reset to null and the items removed again.
class SecretServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An empty reason means the Secret Service answered for this service; any other text goes to
    // ORVEL_SKIP_WITHOUT_COMPONENT together with the hint about the wrapper script.
    const QString reason = keyringUnavailableReason(kTestService);
    if (!reason.isEmpty())
      ORVEL_SKIP_WITHOUT_COMPONENT() << "no usable Secret Service (run under tests/support/with-keyring.sh): "
                                     << reason.toStdString();
    // Cleared before setBackend, so items left under this service by an earlier run cannot satisfy
    // a read in this test.
    awaitKeyring(backend->removeAll());
    EnhancedSecureStorage::setBackend(backend);
  }
  void TearDown() override {
    // Detached first, so nothing run after this test reaches this backend through the static
    // storage.
    EnhancedSecureStorage::setBackend(nullptr);
    // Rechecked because SetUp may have stopped early on an unusable keyring; removeAll is
    // attempted only when the keyring answers.
    if (keyringUnavailableReason(kTestService).isEmpty()) awaitKeyring(backend->removeAll());
  }

  std::shared_ptr<SecretServiceBackend> backend = std::make_shared<SecretServiceBackend>(kTestService);
};

TEST_F(SecretServiceTest, SetGetRemoveAndClearAll) {
  using S = EnhancedSecureStorage;
  // The key starts absent because SetUp emptied the service.
  EXPECT_EQ(awaitKeyring(backend->read("settings_data")), std::nullopt);
  EXPECT_TRUE(awaitKeyring(S::setJson("settings_data", Json{{"b", 1}, {"a", "x"}})));
  EXPECT_EQ(awaitKeyring(S::getJson("settings_data")), (Json{{"b", 1}, {"a", "x"}}));
  EXPECT_TRUE(awaitKeyring(S::setString("settings_data", "replaced")));
  EXPECT_EQ(awaitKeyring(S::getString("settings_data")), "replaced");
  EXPECT_TRUE(awaitKeyring(S::setBool("prefs_onboarding_complete", true)));
  EXPECT_EQ(awaitKeyring(S::getBool("prefs_onboarding_complete")), true);

  EXPECT_TRUE(awaitKeyring(S::remove("settings_data")));
  EXPECT_EQ(awaitKeyring(backend->read("settings_data")), std::nullopt);
  EXPECT_TRUE(awaitKeyring(S::remove("settings_data"))); // absent: no error

  EXPECT_TRUE(awaitKeyring(S::saveCache("remote_model_cache", "[]")));
  EXPECT_TRUE(awaitKeyring(S::saveAuthData("device_id", "d")));
  // saveCache and saveAuthData store under prefixed keys, cache_ and auth_ as the loop below reads
  // them, and clearAll must remove those as well as plain keys.
  EXPECT_TRUE(awaitKeyring(S::clearAll()));
  for (const char *key : {"prefs_onboarding_complete", "cache_remote_model_cache", "auth_device_id"})
    EXPECT_EQ(awaitKeyring(backend->read(key)), std::nullopt) << key;
}

// Both backends use the same key conv_all, so the checks show that removeAll is scoped by service
// name and not by key.
TEST_F(SecretServiceTest, ClearAllLeavesOtherServicesAlone) {
  SecretServiceBackend other(kTestService + QStringLiteral(".other"));
  awaitKeyring(other.write("conv_all", "theirs"));
  awaitKeyring(backend->write("conv_all", "ours"));
  EXPECT_EQ(awaitKeyring(backend->read("conv_all")), "ours");
  awaitKeyring(backend->removeAll());
  EXPECT_EQ(awaitKeyring(backend->read("conv_all")), std::nullopt);
  EXPECT_EQ(awaitKeyring(other.read("conv_all")), "theirs");
  // other is not the fixture's backend, so TearDown would not clear it; its items are removed
  // here.
  awaitKeyring(other.removeAll());
  EXPECT_EQ(awaitKeyring(other.read("conv_all")), std::nullopt);
}

TEST_F(SecretServiceTest, LargeAndUnicodeValuesRoundTripExactly) {
  // Mixes non-ASCII text, a surrogate pair, a tab, a newline and a QChar(0) in the middle; the
  // value must come back equal character for character.
  QString unicode = QStringLiteral("Grüße, 你好, 🙂, tab\tnewline\n, nul[");
  unicode += QChar(0);
  unicode += QStringLiteral("] end");
  awaitKeyring(backend->write("k", unicode));
  EXPECT_EQ(awaitKeyring(backend->read("k")), unicode);
  // A value that begins with U+FEFF keeps it (UTF-8 decoders drop it).
  const QString marked = QString(QChar(0xFEFF)) + QChar(0xFEFF) + QStringLiteral("marked");
  awaitKeyring(backend->write("marked", marked));
  EXPECT_EQ(awaitKeyring(backend->read("marked")), marked);

  QString large;
  large.reserve(1 << 20);
  // Appends numbered chunks with two-, three- and four-byte UTF-8 characters until size() reaches
  // 1 << 20 (1048576) UTF-16 units. The last chunk may push it a little past that, and the emoji
  // counts as 2 units.
  for (int i = 0; large.size() < (1 << 20); ++i) large += QStringLiteral("%1:é€🙂;").arg(i);
  // Goes through saveAllConversations and getAllConversationsChecked, so the round trip includes
  // the storage's JSON layer as well as the keyring.
  EXPECT_TRUE(awaitKeyring(EnhancedSecureStorage::saveAllConversations(Json{{"AIServiceType.claude", large.toStdString()}})));
  const auto back = awaitKeyring(EnhancedSecureStorage::getAllConversationsChecked());
  ASSERT_TRUE(back.hasValue()) << back.error.toStdString();
  EXPECT_EQ(back.value->at("AIServiceType.claude").get<std::string>(), large.toStdString());
}

// A text cut through an emoji: each lone surrogate comes back as U+FFFD in
// its place, at the end too, whether the keyring holds the value or a sealed
// file does.
TEST_F(SecretServiceTest, ALoneSurrogateIsStoredAsTheReplacementCharacterInItsPlace) {
  // 0xD83D and 0xDE42 are the high and low halves of one emoji's surrogate pair; each one used
  // alone is an unpaired surrogate.
  const QChar high(0xD83D), low(0xDE42), replacement(0xFFFD);
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const auto fileBacked = FileBackedSecretStore::overSecretService(kTestService, files.path());
  // One character more than threshold(), so the last case takes the sealed-file path in
  // fileBacked.
  const QString large(int(fileBacked->threshold()) + 1, QLatin1Char('l'));
  struct Case {
    const char *what;
    QString text, expected;
  };
  const Case cases[] = {
      {"at the end", QStringLiteral("cut ") + high, QStringLiteral("cut ") + replacement},
      {"a low one at the end", QStringLiteral("cut ") + low, QStringLiteral("cut ") + replacement},
      {"at the start", QString(low) + QStringLiteral("rest"), QString(replacement) + QStringLiteral("rest")},
      {"inside", QStringLiteral("a") + high + QStringLiteral("b"), QStringLiteral("a") + replacement + QStringLiteral("b")},
      {"large, at the end", large + high, large + replacement},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is written through both stores to the same key, plain backend first, and each read
    // must return expected, not the text as written.
    for (const std::shared_ptr<KeyValueBackend> &store :
         {std::shared_ptr<KeyValueBackend>(backend), std::shared_ptr<KeyValueBackend>(fileBacked)}) {
      awaitKeyring(store->write("settings_data", c.text));
      EXPECT_EQ(awaitKeyring(store->read("settings_data")), c.expected);
    }
  }
  // fileBacked's items are removed here, since TearDown only clears backend.
  awaitKeyring(fileBacked->removeAll());
}

TEST_F(SecretServiceTest, WritesToOneKeyTakeEffectInTheOrderIssued) {
  std::vector<std::shared_ptr<TaskProbe<bool>>> pending;
  // 200 setString calls on conv_all, with a remove issued after writes 25, 75, 125 and 175 (i % 50
  // == 25). None is awaited before the next one is issued.
  for (int i = 0; i < 200; ++i) {
    pending.push_back(probe(EnhancedSecureStorage::setString("conv_all", QStringLiteral("v%1").arg(i))));
    if (i % 50 == 25) pending.push_back(probe(EnhancedSecureStorage::remove("conv_all")));
  }
  // Issued after the writes, so it must see the last of them.
  auto read = probe(backend->read("conv_all"));
  // 120000 ms is only a safety net; the wait ends as soon as the read finishes.
  ASSERT_TRUE(waitUntil([&] { return read->done; }, 120000));
  // Every write and remove must have finished and reported true by the time the later read has.
  for (const auto &p : pending) EXPECT_TRUE(p->done && p->value == true);
  ASSERT_FALSE(read->error);
  // v199 holds only if operations are applied in the order issued; an earlier write or a remove
  // landing last would leave another value or none.
  EXPECT_EQ(*read->value, QStringLiteral("v199"));
}

// A key that is simply not stored: the search succeeds, the default
// collection is unlocked, so the answer is final and the store does not wait
// out its retries for it (the virtual timers never move here: a retry would
// never end). Through the file-backed store too, as the application has it.
TEST_F(SecretServiceTest, AKeyNeverStoredIsAFinalAbsenceReadOnce) {
  // lookup reports absenceKnown alongside the empty value, which marks this absence as final
  // rather than unknown.
  const KeyValueBackend::Lookup missing = awaitKeyring(backend->lookup("auth_linked_email"));
  EXPECT_EQ(missing.value, std::nullopt);
  EXPECT_TRUE(missing.absenceKnown);
  // After a write, the same lookup yields the value, so absenceKnown above came from the key's
  // absence alone.
  awaitKeyring(backend->write("auth_linked_email", "a@b.example"));
  const KeyValueBackend::Lookup present = awaitKeyring(backend->lookup("auth_linked_email"));
  EXPECT_EQ(present.value, QStringLiteral("a@b.example"));

  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const auto fileBacked = FileBackedSecretStore::overSecretService(kTestService, files.path());
  for (const std::shared_ptr<KeyValueBackend> &store :
       {std::shared_ptr<KeyValueBackend>(backend), std::shared_ptr<KeyValueBackend>(fileBacked)}) {
    // The static storage is pointed at each store in turn; TearDown resets it to null.
    EnhancedSecureStorage::setBackend(store);
    // Virtual time stays frozen, so a retry delay would never elapse and the 20000 ms real wait
    // can only succeed if no retry is scheduled.
    VirtualTime frozen;
    auto read = probe(EnhancedSecureStorage::getStringChecked("prefs_consent_dialog_shown"));
    ASSERT_TRUE(waitUntil([&] { return read->done; }, 20000)) << "the absent key waited for its retries";
    // The checked read must report absent, not failed, for a key never stored.
    EXPECT_TRUE(read->value->isAbsent());
  }
  awaitKeyring(fileBacked->removeAll());
}
