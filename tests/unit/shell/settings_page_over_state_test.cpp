// The settings page over the real application state: a page opened while
// the stored settings could not be read yet shows them once they read, and
// a change made on it then lands on the stored record, field by field.
#include "unit/providers/app_state_fixture.h"

#include "shell/app_state_settings_source.h"
#include "ui/screens/account_fakes.h"
#include "views/settings/settings_screen_model.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// A launch-at-login control that always reports disabled and does nothing, so the page needs no
// platform service.
class NoLaunch : public LaunchAtLoginControl {
public:
  QCoro::Task<bool> isEnabled() override { co_return false; }
  QCoro::Task<void> enable() override { co_return; }
  QCoro::Task<void> disable() override { co_return; }
};

class SettingsPageOverStateTest : public AppStateTest {
protected:
  // The page is built over the state, so it is reset before the base teardown.
  void TearDown() override {
    page.reset();
    AppStateTest::TearDown();
  }
  // Builds the page from the settings source over the real state, the launch control that does
  // nothing, a null third dependency, fakes that record into log, two links, and a handler that
  // accepts every URL.
  void openPage() {
    SettingsScreenModel::Dependencies deps{
        std::make_shared<AppStateSettingsSource>(*state),
        std::make_shared<NoLaunch>(),
        nullptr,
        {std::make_shared<FakeAccount>(log), std::make_shared<FakeLocalStore>(log), std::make_shared<FakeDataOwner>(log)},
        QStringLiteral("https://orvel.example/privacy"),
        QStringLiteral("https://orvel.example/terms"),
        [](const QUrl &) { return true; }};
    page = std::make_unique<SettingsScreenModel>(std::move(deps), time.timers());
    pumpEvents();
  }
  void waitForTheSettingsToRead() {
    // Up to ten rounds. Each advances 15 s to reach the next scheduled read, then drives short
    // timers until the settings are available or the drive gives up.
    for (int i = 0; i < 10 && state->settingsUnavailable(); ++i) {
      time.advance(15s); // the next scheduled read
      driveShortTimers(
          time, [this] { return !state->settingsUnavailable(); }, 2000);
    }
    ASSERT_FALSE(state->settingsUnavailable());
    idle();
  }
  // Parses the stored record without checks, so call it only once the record exists and holds
  // valid JSON.
  UserSettings storedSettings() const { return UserSettings::fromJson(*parseJsonObject(*store->value(keys::kSettingsData))); }

  CallLog log = std::make_shared<QStringList>();
  std::unique_ptr<SettingsScreenModel> page;
};

} // namespace

TEST_F(SettingsPageOverStateTest, APageOpenedBeforeTheSettingsReadWritesOnlyWhatTheUserChanged) {
  UserSettings stored;
  stored.isDarkMode = true;
  stored.fontSize = 20;
  stored.imageVariants = 3;
  stored.linkedEmail = QStringLiteral("user@example.test");
  stored.isEmailVerified = true;
  store->put(keys::kSettingsData, toJsonQString(stored.toJson()));
  // The record exists but reading it fails, so the state starts with defaults and marks the
  // settings unavailable.
  store->setFailingKey(Op::Read, keys::kSettingsData);
  start();
  ASSERT_TRUE(state->settingsUnavailable());
  openPage();
  EXPECT_FALSE(page->darkMode()) << "the defaults, for now";

  store->setFailingKey(Op::Read, keys::kSettingsData, false);
  waitForTheSettingsToRead();
  EXPECT_TRUE(page->darkMode()) << "the page follows the settings as read";
  EXPECT_EQ(page->fontSize(), 20);

  // Changing one field after the read must keep every other stored field, including dark mode,
  // font size 20 and the linked email. The expected record is the stored one with only
  // multipleAnswersMode set.
  page->setMultipleAnswersMode(true);
  idle();
  UserSettings expected = stored;
  expected.multipleAnswersMode = true;
  EXPECT_EQ(state->settings(), expected);
  EXPECT_EQ(storedSettings(), expected) << "nothing of the stored record is lost";
  EXPECT_EQ(page->currentSettings(), expected);
}
