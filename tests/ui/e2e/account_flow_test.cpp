// A new user's whole life with the account, in the real Orvel_AI window:
// the first start's onboarding, one chat, the settings (dark mode and font
// size, still there after a restart), an e-mail linked with the code the
// local proxy prints, and the account deleted through its dialogs, which
// ends on the onboarding with nothing of the old user left in the keyring
// or at the Auth emulator. Real X input on a private display, the real
// keyring, the Auth emulator, the real orvel-proxy and a fake Claude
// upstream. Screenshots of each screen go to ORVEL_E2E_SHOTS/account-flow
// (default: the build's tests/ui/e2e/screenshots/account-flow).
#include "core/errors.h"
#include "support/e2e/proxy_process.h"
#include "support/e2e/upstream_wire.h"
#include "models/user_settings.h"
#include "orvel_build_settings.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/window_run.h"

#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include <iostream>

using namespace orvel;
using namespace orvel::test;

namespace {

const QSize kWindow(1280, 860);
const QString kAddress = QStringLiteral("new.user@example.com");
const QString kFirstMessage = QStringLiteral("Hello Claude, please remember me");
const QString kReply = QStringLiteral("Hello! I will remember this conversation.");

class AccountFlowTest : public RealWindowFixture {
protected:
  // A new user: nobody is signed in before the app's first start. With the
  // emulator and no SMTP server, the proxy prints codes on its standard
  // error, which this test reads.
  AccountFlowTest() : RealWindowFixture(QStringLiteral("e2e-account-anthropic-key"), QStringLiteral("account-flow"), false) {}

  // The store exactly as the app opens it (keyring items, large values in
  // sealed files of the app's data folder), in this test's own keyring
  // session: a new user has nothing stored.
  std::shared_ptr<KeyValueBackend> openStore() override {
    return FileBackedSecretStore::overSecretService(
        QString(), dataHome() + QLatin1Char('/') + QString::fromUtf8(build::kBundleId) + QStringLiteral("/secure-store"));
  }

  void TearDown() override {
    if (run) appLogs << run->log();
    RealWindowFixture::TearDown();
    run.reset();
  }

  QString dataHome() const { return home.filePath(QStringLiteral("data")); }

  QProcessEnvironment appEnvironment() const {
    QProcessEnvironment env = RealWindowFixture::appEnvironment();
    env.insert("XDG_DATA_HOME", dataHome());
    return env;
  }

  // A new start of the app (the last one must have ended).
  void launch() {
    if (run) appLogs << run->log();
    run = std::make_unique<WindowRun>(kWindow, appEnvironment(), shots);
    const QString failure = run->start();
    EXPECT_EQ(failure.toStdString(), "");
    if (!failure.isEmpty()) {
      appLogs << run->log();
      run.reset();
    }
  }

  WindowProcess &w() { return run->window(); }

  // Lets the last dump settle (an animation ends) before a shot.
  void shot(const QString &name) {
    w().waitFor([] { return true; });
    w().waitFor([] { return true; });
    EXPECT_TRUE(run->shot(name)) << "no screenshot " << name.toStdString();
  }
  QString shotPath(const QString &name) const { return shots + QLatin1Char('/') + name + QStringLiteral(".png"); }

  // How light the screenshot is at a point (0 black .. 255 white).
  int lightnessAt(const QString &name, QPoint at) const {
    const QImage image(shotPath(name));
    if (image.isNull() || !image.rect().contains(at)) return -1;
    return image.pixelColor(at).lightness();
  }

  bool onScreen(const ShownItem &item) const {
    return item.rect.left() >= 0 && item.rect.right() < kWindow.width() && item.rect.top() >= 0 &&
           item.rect.bottom() < kWindow.height();
  }

  // The carousel's page on screen, by its title.
  std::optional<QString> shownPageTitle() {
    for (const ShownItem &t : w().itemsNamed("pageTitle"))
      if (t.rect.left() >= 0 && t.rect.left() < kWindow.width() / 2) return t.text;
    return std::nullopt;
  }

  bool clickWhenShown(const QString &name, int realMs = 30000) {
    if (!w().waitFor([&] { return w().item(name) && w().item(name)->enabled && onScreen(*w().item(name)); }, realMs))
      return false;
    return run->click(name);
  }

  // Through the carousel with its button, then the consent step, to home.
  void passOnboarding(const QString &shotPrefix, bool allow) {
    ASSERT_TRUE(w().waitFor([&] { return w().item("onboardingScreen") && shownPageTitle(); }, 90000))
        << "no onboarding" << w().describe();
    const QStringList titles{QStringLiteral("All Your Favourite AI Models"), QStringLiteral("Images & Videos Too"),
                             QStringLiteral("Secure & Private")};
    for (int page = 0; page < titles.size(); ++page) {
      ASSERT_TRUE(w().waitFor([&] { return shownPageTitle() == titles[page]; })) << "page " << page << w().describe();
      const QString button = page + 1 < titles.size() ? QStringLiteral("Next") : QStringLiteral("Get Started");
      ASSERT_TRUE(w().waitFor([&] { return w().item("nextButton") && w().item("nextButton")->text == button; }))
          << w().describe();
      if (!shotPrefix.isEmpty()) shot(shotPrefix + QStringLiteral("onboarding-page-%1").arg(page + 1));
      ASSERT_TRUE(run->click("nextButton"));
    }
    ASSERT_TRUE(w().waitFor([&] { return w().item("allowButton") && w().item("declineButton"); }))
        << "no consent step after \"Get Started\"" << w().describe();
    EXPECT_FALSE(w().item("nextButton")) << "the carousel's bar stays under the consent step";
    if (!shotPrefix.isEmpty()) shot(shotPrefix + QStringLiteral("consent"));
    ASSERT_TRUE(run->click(allow ? "allowButton" : "declineButton"));
    ASSERT_TRUE(w().waitFor([&] { return w().item("homeScreen") && w().item("messageField"); }, 60000))
        << "home did not follow the onboarding" << w().describe();
    EXPECT_FALSE(w().item("onboardingScreen"));
  }

  // The composer is ready once the state has loaded and a model is chosen.
  bool stateLoaded() {
    return w().waitFor(
        [&] {
          const auto field = w().item("messageField");
          const auto title = w().item("titleButton");
          return field && field->enabled && title && !title->text.startsWith(QLatin1String("Select AI"));
        },
        60000);
  }

  bool titleIsClaude() {
    const auto title = w().item("titleButton");
    return title && title->text.startsWith(QLatin1String("Claude"));
  }

  // The model picker: the title opens it, Claude's tile opens, and "Select
  // Model" closes it with Claude chosen.
  void chooseClaude() {
    if (titleIsClaude()) return;
    ASSERT_TRUE(run->click("titleButton"));
    const auto claudeTile = [&]() -> std::optional<ShownItem> {
      for (const ShownItem &i : w().itemsStartingWith("tile_"))
        if (i.name.endsWith(QLatin1String("_claude"))) return i;
      return std::nullopt;
    };
    const QString textHeader = QStringLiteral("categoryHeader_textGeneration");
    ASSERT_TRUE(w().waitFor([&] { return w().item("modelPickerView") && !w().item("loadingIndicator") && w().item(textHeader); }))
        << "the picker did not open" << w().describe();
    ASSERT_TRUE(w().waitFor([&] { return w().item("closeButton") && w().item("closeButton")->rect.y() < kWindow.height() / 4; }));
    if (!claudeTile()) ASSERT_TRUE(run->click(textHeader));
    ASSERT_TRUE(w().waitFor([&] { return claudeTile().has_value(); })) << "no Claude tile" << w().describe();
    w().waitFor([] { return true; });
    const ShownItem tile = *claudeTile();
    ASSERT_TRUE(run->clickAt(QPoint(tile.rect.x() + tile.rect.width() / 2, tile.rect.y() + 24)));
    const auto selectInTile = [&]() -> std::optional<ShownItem> {
      const auto t = claudeTile();
      if (!t) return std::nullopt;
      for (const ShownItem &s : w().itemsNamed("selectModel"))
        if (t->rect.contains(s.rect.center())) return s;
      return std::nullopt;
    };
    ASSERT_TRUE(w().waitFor([&] { return selectInTile().has_value(); })) << "Claude's tile did not open" << w().describe();
    w().waitFor([] { return true; });
    ASSERT_TRUE(run->clickAt(selectInTile()->rect.center()));
    ASSERT_TRUE(w().waitFor([&] { return titleIsClaude() && !w().item("modelPickerView"); })) << w().describe();
  }

  bool transcriptShows(const QString &text) {
    for (const QString &t : w().texts("blockText"))
      if (t.contains(text)) return true;
    return false;
  }

  void sendFirstMessage() {
    using namespace wire;
    upstream.enqueue(FakeHttpResponse::eventStream()
                         .write(claudeStart())
                         .pause(60)
                         .write(claudeDelta("Hello! I will "))
                         .pause(60)
                         .write(claudeDelta("remember this conversation."))
                         .write(claudeStop()));
    if (!w().waitFor([&] { return w().item("messageField") && w().item("messageField")->focused; }, 10000))
      ASSERT_TRUE(run->click("messageField"));
    ASSERT_TRUE(run->input().type(kFirstMessage)) << run->input().lastError().toStdString();
    ASSERT_TRUE(w().waitFor([&] { return w().item("messageField")->text == kFirstMessage; })) << w().describe();
    ASSERT_TRUE(run->input().key("Return"));
    ASSERT_TRUE(w().waitFor(
        [&] {
          const auto button = w().item("actionButton");
          return transcriptShows(kReply) && button && button->text == QStringLiteral("↑");
        },
        60000))
        << "no streamed reply" << w().describe();
    EXPECT_TRUE(transcriptShows(kFirstMessage));
  }

  // The drawer, opened from the app bar; true once it stands still.
  bool openDrawer() {
    if (!run->click("drawerButton")) return false;
    return w().waitFor([&] {
      const auto item = w().item("settingsItem");
      return item && item->rect.x() >= 0 && onScreen(*item);
    });
  }

  bool openSettings() {
    if (!openDrawer() || !run->click("settingsItem")) return false;
    return w().waitFor([&] {
      const auto page = w().item("settingsScreen");
      return page && page->rect.x() == 0 && w().item("darkModeSwitch");
    });
  }

  // Wheels the settings list (the pointer at its empty left margin, away
  // from the sliders) until the item shows whole under the navigation bar.
  bool scrollTo(const QString &name) {
    const QPoint margin(24, kWindow.height() / 2);
    for (int round = 0; round < 40; ++round) {
      const auto item = w().item(name);
      if (!item) return false;
      if (item->rect.top() >= 60 && item->rect.bottom() < kWindow.height() - 16) return true;
      const int notches = item->rect.top() < 60 ? -1 : 1;
      if (!run->input().scroll(run->windowId(), margin, notches)) return false;
      w().waitFor([] { return true; });
    }
    return false;
  }

  UserSettings storedSettings() {
    auto read = settle(EnhancedSecureStorage::getSettings(), 30000);
    EXPECT_TRUE(read->done && !read->error);
    if (!read->done || read->error || !read->value->has_value()) return {};
    return UserSettings::fromJson(**read->value);
  }

  ReadResult<QString> storedText(const QString &key) {
    auto read = settle(EnhancedSecureStorage::getStringChecked(key), 30000);
    EXPECT_TRUE(read->done && !read->error);
    if (!read->done || read->error) return ReadResult<QString>::failed(QStringLiteral("no answer"));
    return *read->value;
  }

  // The signed-in user the app stored.
  QString storedUid() {
    const ReadResult<QString> session = storedText(QString::fromLatin1(FirebaseAuth::kSessionKey));
    if (!session.hasValue()) return QString();
    const Json record = Json::parse(session.value->toStdString(), nullptr, false);
    return record.is_object() && record.contains("uid") ? QString::fromStdString(record["uid"].get<std::string>()) : QString();
  }

  // The emulator's own record of a user (its admin lookup), or null when
  // it has none; a failed lookup fails the test.
  Json emulatorUser(const QString &uid) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(
        QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/projects/demo-orvel/accounts:lookup").arg(emulatorHost)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer owner");
    QNetworkReply *reply =
        network.post(request, QByteArray::fromStdString(Json{{"localId", Json::array({uid.toStdString()})}}.dump()));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 30000)) << "the emulator did not answer";
    const QByteArray body = reply->readAll();
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << body.toStdString();
    reply->deleteLater();
    const Json answer = Json::parse(body.toStdString(), nullptr, false);
    if (!answer.is_object() || !answer.contains("users") || answer["users"].empty()) return nullptr;
    return answer["users"][0];
  }

  // The last code the proxy printed for the address.
  QString printedCode(const QString &address) {
    const QRegularExpression line(QStringLiteral("verification code for %1: (\\S+)").arg(QRegularExpression::escape(address)));
    QString code;
    for (auto it = line.globalMatch(proxy->log()); it.hasNext();) code = it.next().captured(1);
    return code;
  }

  bool dialogShows(const QString &textPart) {
    const auto text = w().item("dialogText");
    const auto accept = w().item("dialogAccept");
    return text && text->text.contains(textPart) && accept && onScreen(*accept);
  }

  void quit() {
    ASSERT_TRUE(run->input().key("ctrl+q"));
    EXPECT_EQ(w().waitExit(30000), 0) << "the app did not end cleanly on Ctrl+Q";
  }

  std::unique_ptr<WindowRun> run;
};

// A point of the page's own background in every screen of this window:
// left of the settings column, below the app bars, above the composer.
const QPoint kBackground(12, 420);

} // namespace

TEST_F(AccountFlowTest, ANewUserOnboardsChangesSettingsLinksAnEmailAndDeletesTheAccount) {
  // 1. The first start: onboarding, consent allowed, home; one chat.
  launch();
  ASSERT_TRUE(run);
  passOnboarding(QStringLiteral("01-"), /*allow=*/true);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(w().item("consentDialog")) << "the consent was asked again after the onboarding";
  shot("02-home");
  EXPECT_EQ(storedText(QString::fromLatin1(storage_keys::kOnboardingComplete)).value.value_or(QString()), QStringLiteral("true"));
  EXPECT_EQ(storedText(QString::fromLatin1(storage_keys::kSentryConsent)).value.value_or(QString()), QStringLiteral("true"));
  ASSERT_TRUE(stateLoaded()) << w().describe();
  const QString firstTitle = w().item("titleButton")->text;
  const QString firstUid = storedUid();
  ASSERT_FALSE(firstUid.isEmpty()) << "the first start signed nobody in";
  ASSERT_TRUE(emulatorUser(firstUid).is_object()) << "the emulator does not know the new user";
  chooseClaude();
  if (HasFatalFailure()) return;
  sendFirstMessage();
  if (HasFatalFailure()) return;
  shot("03-home-reply");
  ASSERT_EQ(upstream.requestCount(), 1);

  // 2. Settings from the drawer: dark mode on, font size 20 with the
  // slider's keys; back; quit.
  ASSERT_TRUE(openSettings()) << "no settings page from the drawer" << w().describe();
  shot("04-settings-light");
  EXPECT_GT(lightnessAt("04-settings-light", kBackground), 200) << "the light settings page is not light";
  EXPECT_FALSE(w().item("conversationList") && onScreen(*w().item("conversationList")))
      << "the drawer stays open over the settings page";
  ASSERT_EQ(w().item("fontSizeValue")->text, QStringLiteral("16"));
  ASSERT_TRUE(run->click("darkModeSwitch"));
  // A click on the slider gives it the keyboard (and may move it): Left
  // down to 12, then Right up to 20, one step a key.
  ASSERT_TRUE(run->click("fontSizeSlider"));
  ASSERT_TRUE(w().waitFor([&] { return w().item("fontSizeSlider")->focused; })) << w().describe();
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(run->input().key("Left"));
  ASSERT_TRUE(w().waitFor([&] { return w().item("fontSizeValue")->text == QStringLiteral("12"); })) << w().describe();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(run->input().key("Right"));
  ASSERT_TRUE(w().waitFor([&] { return w().item("fontSizeValue")->text == QStringLiteral("20"); })) << w().describe();
  shot("05-settings-dark");
  EXPECT_LT(lightnessAt("05-settings-dark", kBackground), 40) << "dark mode did not turn the page dark";
  ASSERT_TRUE(run->click("backButton"));
  ASSERT_TRUE(w().waitFor([&] { return w().item("homeScreen") && !w().item("settingsScreen"); })) << w().describe();
  shot("06-home-dark");
  EXPECT_LT(lightnessAt("06-home-dark", kBackground), 60) << "home did not follow dark mode";
  quit();
  if (HasFatalFailure()) return;
  {
    const UserSettings stored = storedSettings();
    EXPECT_TRUE(stored.isDarkMode);
    EXPECT_EQ(stored.fontSize, 20.0);
  }

  // Started again: no onboarding, and the settings are as left.
  launch();
  ASSERT_TRUE(run);
  bool onboardingShown = false;
  ASSERT_TRUE(w().waitFor(
      [&] {
        onboardingShown = onboardingShown || w().item("onboardingScreen").has_value();
        return w().item("homeScreen") && w().item("messageField");
      },
      90000))
      << "home did not show after a restart" << w().describe();
  EXPECT_FALSE(onboardingShown) << "the onboarding showed again on the second start";
  // Home's first frame comes before the state has loaded.
  EXPECT_TRUE(run->shot(QStringLiteral("07-restart-first-home-frame")));
  QElapsedTimer loading;
  loading.start();
  ASSERT_TRUE(stateLoaded()) << "the state did not load after the restart" << w().describe();
  std::cout << "home showed " << loading.elapsed() << " ms before the stored state" << std::endl;
  EXPECT_TRUE(titleIsClaude()) << "the chosen model was lost on the restart" << w().describe();
  EXPECT_TRUE(transcriptShows(kReply)) << "the conversation is not open after the restart" << w().describe();
  shot("07-restarted-dark");
  EXPECT_LT(lightnessAt("07-restarted-dark", kBackground), 60) << "dark mode was lost on the restart";
  ASSERT_TRUE(openSettings()) << w().describe();
  EXPECT_EQ(w().item("fontSizeValue")->text, QStringLiteral("20")) << "the font size was lost on the restart";
  shot("08-settings-restarted");
  EXPECT_LT(lightnessAt("08-settings-restarted", kBackground), 40);

  // 3. The e-mail: address, confirmation, the code the proxy printed.
  ASSERT_TRUE(scrollTo("sendCodeButton")) << w().describe();
  // A click while the page still glides after the scroll can land beside
  // the field (its place is read from the last dump): click where it is now.
  bool focused = false;
  for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
    ASSERT_TRUE(run->click("emailField"));
    focused = w().waitFor([&] { return w().item("emailField") && w().item("emailField")->focused; }, 8000);
  }
  ASSERT_TRUE(focused) << w().describe();
  ASSERT_TRUE(run->input().type(kAddress));
  ASSERT_TRUE(w().waitFor([&] { return w().item("emailField")->text == kAddress; })) << w().describe();
  ASSERT_TRUE(run->click("confirmBox"));
  shot("09-email-address");
  ASSERT_TRUE(run->click("sendCodeButton"));
  ASSERT_TRUE(w().waitFor([&] { return w().item("codeField") || w().item("emailError"); }, 60000)) << w().describe();
  ASSERT_FALSE(w().item("emailError")) << w().item("emailError")->text.toStdString();
  EXPECT_EQ(w().item("codePrompt")->text, QStringLiteral("Enter the 8-digit code sent to ") + kAddress);
  QString code;
  ASSERT_TRUE(waitUntil([&] { return !(code = printedCode(kAddress)).isEmpty(); }, 30000)) << "the proxy printed no code";
  ASSERT_EQ(code.size(), 8) << code.toStdString();
  ASSERT_TRUE(scrollTo("verifyButton")) << w().describe();
  ASSERT_TRUE(run->click("codeField"));
  ASSERT_TRUE(w().waitFor([&] { return w().item("codeField")->focused; })) << w().describe();
  ASSERT_TRUE(run->input().type(code));
  ASSERT_TRUE(w().waitFor([&] { return w().item("codeField")->text == code; })) << w().describe();
  shot("10-email-code");
  ASSERT_TRUE(run->click("verifyButton"));
  ASSERT_TRUE(w().waitFor([&] { return dialogShows(QStringLiteral("linked")) || w().item("emailError"); }, 60000))
      << w().describe();
  ASSERT_FALSE(w().item("emailError")) << w().item("emailError")->text.toStdString();
  shot("11-email-linked-dialog");
  ASSERT_EQ(w().item("dialogAccept")->text, QStringLiteral("OK"));
  ASSERT_TRUE(run->click("dialogAccept"));
  ASSERT_TRUE(w().waitFor([&] { return !w().item("dialogText") && w().item("linkedForm") && w().item("linkedAddress"); }))
      << w().describe();
  EXPECT_EQ(w().item("linkedAddress")->text, kAddress);
  EXPECT_FALSE(w().item("emailField") || w().item("codeField")) << "the linked card still offers the form";
  ASSERT_TRUE(scrollTo("linkedAddress"));
  shot("12-email-linked-card");
  {
    const Json user = emulatorUser(firstUid);
    ASSERT_TRUE(user.is_object());
    EXPECT_NE(user.value("customAttributes", std::string()).find(kAddress.toStdString()), std::string::npos)
        << "the account record does not hold the linked address: " << user.dump();
  }
  EXPECT_TRUE(waitUntil([&] { return storedSettings().linkedEmail == kAddress; }, 30000))
      << "the settings record did not take the linked address";

  // 4. The account deleted through its dialog: onboarding with nothing
  // behind it, and nothing of the old user left anywhere.
  ASSERT_TRUE(scrollTo("deleteRow")) << w().describe();
  ASSERT_TRUE(run->click("deleteRow"));
  ASSERT_TRUE(w().waitFor([&] { return dialogShows(QStringLiteral("This cannot be undone.")); })) << w().describe();
  EXPECT_EQ(w().item("dialogAccept")->text, QStringLiteral("Delete Everything"));
  EXPECT_EQ(w().item("dialogCancel")->text, QStringLiteral("Cancel"));
  shot("13-delete-dialog");
  ASSERT_TRUE(run->click("dialogAccept"));
  ASSERT_TRUE(w().waitFor([&] { return w().item("onboardingScreen") && shownPageTitle() && !w().item("dialogText"); }, 60000))
      << "no onboarding after the deletion" << w().describe();
  EXPECT_FALSE(w().item("settingsScreen") || w().item("homeScreen")) << w().describe();
  EXPECT_FALSE(w().item("dialogText")) << "a notice came with the deletion: " << w().describe();
  shot("14-onboarding-after-deletion");
  EXPECT_GT(lightnessAt("14-onboarding-after-deletion", kBackground), 200)
      << "the deleted user's dark mode outlived the deletion";
  // Escape leads nowhere back.
  ASSERT_TRUE(run->input().key("Escape"));
  w().waitFor([] { return true; });
  EXPECT_TRUE(w().item("onboardingScreen") && !w().item("settingsScreen")) << w().describe();

  EXPECT_TRUE(emulatorUser(firstUid).is_null()) << "the emulator still has the deleted user";
  {
    const UserSettings cleared = storedSettings();
    EXPECT_FALSE(cleared.isDarkMode || cleared.fontSize != 16.0 || cleared.linkedEmail)
        << "the old settings outlived the deletion";
  }
  EXPECT_FALSE(storedText(QString::fromLatin1(storage_keys::kOnboardingComplete)).hasValue());

  passOnboarding(QStringLiteral("15-"), /*allow=*/false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(stateLoaded()) << w().describe();
  // The state loads anew behind home: the first start's model comes back.
  EXPECT_TRUE(w().waitFor([&] { return w().item("titleButton")->text == firstTitle; }, 30000))
      << "the deleted user's model choice outlived the deletion" << w().describe();
  EXPECT_FALSE(transcriptShows(kFirstMessage) || transcriptShows(kReply)) << "the old chat is still open";
  ASSERT_TRUE(openDrawer()) << w().describe();
  ASSERT_TRUE(w().waitFor([&] { return w().item("emptyText").has_value(); })) << w().describe();
  EXPECT_TRUE(w().texts("tileTitle").isEmpty()) << "the drawer still lists a conversation" << w().describe();
  shot("16-drawer-after-deletion");
  ASSERT_TRUE(run->input().key("Escape"));

  const QString secondUid = storedUid();
  EXPECT_FALSE(secondUid.isEmpty()) << "nobody is signed in after the deletion";
  EXPECT_NE(secondUid, firstUid) << "the deleted user's session is still the app's";
  if (!secondUid.isEmpty() && secondUid != firstUid) EXPECT_TRUE(emulatorUser(secondUid).is_object());
  EXPECT_FALSE(storedText(QLatin1String(storage_keys::kAuthPrefix) + QLatin1String(storage_keys::kLinkedEmail)).hasValue())
      << "the linked address outlived the deletion";
  quit();
  // What the keyring holds once the app is gone: no old conversation, no
  // linked address in the settings.
  const ReadResult<QString> conversations = storedText(QString::fromLatin1(storage_keys::kAllConversations));
  ASSERT_FALSE(conversations.isFailed());
  if (conversations.hasValue()) {
    EXPECT_FALSE(conversations.value->contains(kFirstMessage)) << conversations.value->toStdString();
    EXPECT_FALSE(conversations.value->contains(kReply));
  }
  const UserSettings after = storedSettings();
  EXPECT_FALSE(after.linkedEmail.has_value());
  EXPECT_FALSE(after.isDarkMode);
}
