// The settings page: each change put over the current record, launch at login,
// crash-report consent and the legal links.
#include "account_fakes.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"
#include "views/settings/settings_screen_model.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// onChanged hands back an empty connection, so the model is never told of outside changes. Tests
// read handedBack instead.
class FakeSettings : public SettingsSource {
public:
  // Reads initial until the first update, and current after it.
  UserSettings settings() const override { return current.value_or(initial); }
  QMetaObject::Connection onChanged(QObject *, std::function<void()>) override { return {}; }
  // Put over the current record, as the application state does.
  QCoro::Task<void> updateSettings(UserSettings::Changes changes) override {
    // Each change is merged over the latest record, so successive updates add up. For example,
    // dark mode then highlightSyntax gives a record with both.
    current = settings().copyWith(changes);
    handedBack.append(*current);
    co_return;
  }
  UserSettings initial;
  std::optional<UserSettings> current;
  QList<UserSettings> handedBack;
};

// isEnabled and enable can each be held at a gate. disable has none, so it finishes within one
// event pump.
class FakeLaunch : public LaunchAtLoginControl {
public:
  QCoro::Task<bool> isEnabled() override {
    calls << "isEnabled";
    if (readGate) co_await readGate->wait();
    // readFails is checked only after the gate opens, so a held read fails only on release.
    if (readFails) throw Exception(QStringLiteral("no handler"));
    co_return state;
  }
  QCoro::Task<void> enable() override {
    calls << "enable";
    if (setGate) co_await setGate->wait();
    if (setFails) throw Exception(QStringLiteral("launch_at_startup_failed"));
    state = true;
    co_return;
  }
  QCoro::Task<void> disable() override {
    calls << "disable";
    if (setFails) throw Exception(QStringLiteral("launch_at_startup_failed"));
    state = false;
    co_return;
  }
  QStringList calls;
  bool state = false;
  bool readFails = false;
  bool setFails = false;
  test::Gate *readGate = nullptr;
  test::Gate *setGate = nullptr;
};

class FakeConsent : public CrashReportConsent {
public:
  bool userConsent() const override { return consent; }
  QCoro::Task<void> setUserConsent(bool value) override {
    consent = value;
    co_return;
  }
  bool consent = false;
};

struct Fixture {
  test::VirtualTime time;
  test::CallLog log = std::make_shared<QStringList>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeLaunch> launch = std::make_shared<FakeLaunch>();
  std::shared_ptr<FakeConsent> consent = std::make_shared<FakeConsent>();
  QList<QUrl> opened;
  std::unique_ptr<SettingsScreenModel> model;

  // All three account fakes share one log. The default privacy address is https, and the terms
  // address is fixed.
  void make(QString privacy = "https://orvel.example/privacy") {
    SettingsScreenModel::Dependencies deps{settings,
                                           launch,
                                           consent,
                                           {std::make_shared<test::FakeAccount>(log), std::make_shared<test::FakeLocalStore>(log),
                                            std::make_shared<test::FakeDataOwner>(log)},
                                           privacy,
                                           "https://orvel.example/terms",
                                           [this](const QUrl &url) {
                                             opened << url;
                                             return true;
                                           }};
    model = std::make_unique<SettingsScreenModel>(std::move(deps), time.timers());
    // Lets the constructor's first launch-state read finish, unless a readGate is holding it.
    test::pumpEvents();
  }
};

TEST(SettingsScreen, EachChangeHandsBackTheWholeRecordWithOnlyThatField) {
  Fixture f;
  f.settings->initial.fontSize = 16;
  f.settings->initial.highlightSyntax = true;
  f.settings->initial.linkedEmail = QString("me@example.com");
  f.make();
  UserSettings expected = f.settings->initial;

  f.model->setDarkMode(true);
  expected.isDarkMode = true;
  ASSERT_EQ(f.settings->handedBack.size(), 1);
  EXPECT_EQ(f.settings->handedBack.last(), expected);
  EXPECT_TRUE(f.model->darkMode());

  // Setting the value already stored hands back nothing.
  f.model->setDarkMode(true);
  EXPECT_EQ(f.settings->handedBack.size(), 1) << "no change, nothing handed back";

  f.model->setHighlightSyntax(false);
  f.model->setMultipleAnswersMode(true);
  f.model->setShowPromptOptions(false);
  expected.highlightSyntax = false;
  expected.multipleAnswersMode = true;
  expected.showPromptOptions = false;
  EXPECT_EQ(f.settings->handedBack.last(), expected);
  // One record for dark mode plus one for each of the three later setters.
  EXPECT_EQ(f.settings->handedBack.size(), 4);
}

TEST(SettingsScreen, DraggingTheFontSizeHandsBackEveryWholeSizeOnTheWay) {
  struct Case {
    double stored;
    QList<double> moves;
    QList<double> handedBack;
  };
  // In the third case, 16 steps down to 12, and 11 adds nothing, so 12 is the floor. 30 then
  // climbs one step at a time to 24, the ceiling. In the last case, a stored 30 lies outside that
  // range and jumps straight to 20.
  const QList<Case> cases{
      {16, {16.4, 17.0, 17.6, 18, 19.2, 20}, {17, 18, 19, 20}},
      {16, {20}, {17, 18, 19, 20}}, // one coarse step of the pointer
      {16, {12.2, 11, 30}, {15, 14, 13, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
      {15.5, {17}, {16, 17}},
      {30, {20}, {20}}, // a stored size outside the slider's range
  };
  for (const Case &c : cases) {
    Fixture f;
    f.settings->initial.fontSize = c.stored;
    f.make();
    for (double v : c.moves) f.model->setFontSize(v);
    QList<double> sizes;
    for (const UserSettings &s : f.settings->handedBack) {
      sizes << s.fontSize;
      // Each record handed back must equal initial in every field except fontSize.
      UserSettings other = s;
      other.fontSize = c.stored;
      EXPECT_EQ(other, f.settings->initial) << "only the size changes";
    }
    EXPECT_EQ(sizes, c.handedBack);
  }
}

TEST(SettingsScreen, LaunchAtLoginIsReadFirst) {
  Fixture f;
  test::Gate gate;
  f.launch->readGate = &gate;
  f.launch->state = true;
  f.make();
  // The switch stays disabled while the first read is pending.
  EXPECT_FALSE(f.model->launchSwitchEnabled());
  // A toggle made during the read is dropped, not queued. Only isEnabled appears in the log.
  f.model->setLaunchAtLogin(false);
  EXPECT_EQ(f.launch->calls, QStringList{"isEnabled"}) << "no change before the read answers";
  gate.open();
  test::pumpEvents();
  EXPECT_TRUE(f.model->launchAtLogin());
  EXPECT_TRUE(f.model->launchSwitchEnabled());
  f.model->setLaunchAtLogin(true);
  // The read found launch at login on, so setting true makes no call.
  EXPECT_EQ(f.launch->calls, QStringList{"isEnabled"}) << "no set when unchanged";
  f.model->setLaunchAtLogin(false);
  test::pumpEvents();
  EXPECT_EQ(f.launch->calls, (QStringList{"isEnabled", "disable"}));
  EXPECT_FALSE(f.model->launchAtLogin());
  EXPECT_EQ(f.model->launchError(), "");
}

TEST(SettingsScreen, LaunchAtLoginFailures) {
  {
    Fixture f;
    // A failed read leaves the switch off but enabled, with the read error shown.
    f.launch->readFails = true;
    f.make();
    EXPECT_FALSE(f.model->launchAtLogin());
    EXPECT_TRUE(f.model->launchSwitchEnabled());
    EXPECT_EQ(f.model->launchError(), "Could not read launch state");
  }
  {
    Fixture f;
    test::Gate gate;
    f.launch->setFails = true;
    f.launch->setGate = &gate;
    f.make();
    // The switch flips at once and stays disabled while enable is held. When the call fails, it
    // flips back.
    f.model->setLaunchAtLogin(true);
    EXPECT_TRUE(f.model->launchAtLogin()) << "turned at once";
    EXPECT_FALSE(f.model->launchSwitchEnabled()) << "while the change runs";
    gate.open();
    test::pumpEvents();
    EXPECT_FALSE(f.model->launchAtLogin()) << "and back when it failed";
    EXPECT_EQ(f.model->launchError(), "Failed to update. Check Xcode setup.");
    f.launch->setFails = false;
    f.model->setLaunchAtLogin(true);
    // The earlier error is cleared as soon as the next change starts, before any call answers.
    EXPECT_EQ(f.model->launchError(), "") << "each change clears the earlier failure";
    test::pumpEvents();
    EXPECT_TRUE(f.model->launchAtLogin());
    // The failed enable is still logged. The second enable succeeds and leaves the switch on.
    EXPECT_EQ(f.launch->calls, (QStringList{"isEnabled", "enable", "enable"}));
  }
}

TEST(SettingsScreen, CrashConsentAndLinks) {
  Fixture f;
  // An http privacy address is given, so the privacy link should be refused and only terms should
  // open.
  f.make("http://orvel.example/privacy");
  f.model->setCrashReporting(true);
  test::pumpEvents();
  EXPECT_TRUE(f.consent->consent);
  EXPECT_TRUE(f.model->crashReporting());

  f.model->openPrivacyPolicy();
  EXPECT_TRUE(f.opened.isEmpty()) << "never handed to the system over http";
  EXPECT_EQ(f.model->notices()->text(), "Could not open link.");
  f.model->openTerms();
  // The terms link is still https, so it reaches the opener unchanged.
  EXPECT_EQ(f.opened, QList<QUrl>{QUrl("https://orvel.example/terms")});
}

TEST(SettingsScreen, LinkingAnEmailHandsBackTheSettings) {
  Fixture f;
  f.make();
  AccountActionsModel *account = f.model->account();
  // The permanent-account confirmation is set before the email and code flow starts.
  account->setConfirmedPermanent(true);
  account->setEmail("me@example.com");
  account->sendVerificationCode();
  test::pumpEvents();
  account->setCode("12345678");
  account->verifyAndLinkEmail();
  test::pumpEvents();
  // A successful link hands back exactly one settings record, with the address and the verified
  // flag.
  ASSERT_EQ(f.settings->handedBack.size(), 1);
  EXPECT_EQ(f.settings->handedBack[0].linkedEmail, QString("me@example.com"));
  EXPECT_TRUE(f.settings->handedBack[0].isEmailVerified);
  // The confirmation waits on the page's dialog; closing the page answers it.
  EXPECT_TRUE(f.model->dialogs()->pending());
  EXPECT_EQ(f.model->dialogs()->title(), "Email Linked");
  // Destroying the model while its dialog is pending answers that dialog. The event pump lets the
  // waiting coroutine finish.
  f.model.reset();
  test::pumpEvents();
}

} // namespace
} // namespace orvel
