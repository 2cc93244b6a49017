// The consent dialog and the error view: their models on virtual time, the
// https-only link opener, and the QML pages over the models; the return to
// the window (offscreen).
#include "platform/keychain/in_memory_backend.h"
#include "startup/app_resume_watcher.h"
#include "startup/app_services.h"
#include "startup/startup_sequence.h"
#include "views/starting_page_model.h"
#include "views/startup/first_frame.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"
#include "views/qml_module.h"
#include "views/startup/consent_dialog_model.h"
#include "views/startup/error_view_model.h"
#include "views/https_link_opener.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

TEST(HttpsLinkOpener, OpensOnlyHttpsAddresses) {
  struct Case {
    QString address;
    bool opens;
  };
  const Case cases[] = {
      {"https://orvel.ai/privacy", true},
      {"HTTPS://orvel.ai/privacy", true},
      {"http://orvel.ai/privacy", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:support@orvel.ai", false},
      {"https://", false},
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    std::vector<QUrl> opened;
    const HttpsLinkOpener links([&](const QUrl &url) {
      opened.push_back(url);
      return true;
    });
    EXPECT_EQ(links.open(c.address), c.opens);
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
  }
  // The system could not open it.
  EXPECT_FALSE(HttpsLinkOpener([](const QUrl &) { return false; }).open("https://orvel.ai/privacy"));
}

class ConsentDialogModelTest : public VirtualTimeTest {
protected:
  ConsentDialogModel::Config config(bool linkOpens = true) {
    ConsentDialogModel::Config c;
    c.timers = &time.timers();
    c.answer = [this](bool consent) -> QCoro::Task<void> {
      answers.push_back(consent);
      co_return;
    };
    c.privacyPolicyUrl = QStringLiteral("https://orvel.ai/privacy");
    c.links = HttpsLinkOpener([this, linkOpens](const QUrl &url) {
      opened.push_back(url);
      return linkOpens;
    });
    return c;
  }
  std::vector<bool> answers;
  std::vector<QUrl> opened;
};

TEST_F(ConsentDialogModelTest, AskedOnceWhenOnboardingIsDoneAndNeverAnswered) {
  struct Case {
    bool onboardingComplete;
    bool consentDialogShown;
    bool opens;
  };
  for (const Case c : {Case{false, false, false}, Case{true, true, false}, Case{false, true, false}, Case{true, false, true}}) {
    ConsentDialogModel model(config());
    model.ask(c.onboardingComplete, c.consentDialogShown);
    EXPECT_EQ(model.isOpen(), c.opens);
  }

  ConsentDialogModel model(config());
  model.ask(true, false);
  model.decline();
  EXPECT_FALSE(model.isOpen()); // closed at once, before the answer is stored
  model.allow();                // closed: no second answer
  model.ask(true, false);       // once per start
  EXPECT_FALSE(model.isOpen());
  EXPECT_EQ(answers, std::vector<bool>{false});

  ConsentDialogModel allowing(config());
  allowing.ask(true, false);
  allowing.allow();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(ConsentDialogModelTest, APrivacyLinkThatCannotOpenSaysSoForFourSeconds) {
  ConsentDialogModel opens(config(true));
  opens.openPrivacyPolicy();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl("https://orvel.ai/privacy"));
  EXPECT_FALSE(opens.notices()->visible());

  ConsentDialogModel fails(config(false));
  fails.openPrivacyPolicy();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_TRUE(fails.notices()->visible());
  EXPECT_EQ(fails.notices()->text(), "Could not open link.");
  time.advance(3900ms);
  pumpEvents();
  EXPECT_TRUE(fails.notices()->visible());
  time.advance(200ms);
  pumpEvents();
  EXPECT_FALSE(fails.notices()->visible());

  // An address that is not https is never handed to the system.
  ConsentDialogModel::Config plain = config(true);
  plain.privacyPolicyUrl = QStringLiteral("http://orvel.ai/privacy");
  ConsentDialogModel refused(std::move(plain));
  refused.openPrivacyPolicy();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(refused.notices()->text(), "Could not open link.");
}

TEST_F(ConsentDialogModelTest, AskedAfterTheNextFrameOrAfterTheFallBack) {
  ConsentDialogModel shown(config());
  QQuickView view;
  view.resize(200, 200);
  shown.askAfterNextFrame(view, true, false);
  pumpEvents();
  EXPECT_FALSE(shown.isOpen());
  view.show();
  ASSERT_TRUE(waitUntil([&] { return shown.isOpen(); })); // virtual time stands still

  // A window that shows no frame still gets the question.
  ConsentDialogModel hidden(config());
  QQuickView never;
  hidden.askAfterNextFrame(never, true, false);
  pumpEvents();
  EXPECT_FALSE(hidden.isOpen());
  time.advance(1000ms);
  pumpEvents();
  EXPECT_TRUE(hidden.isOpen());
}

QObject *findNamed(QObject *root, const char *name) {
  return root ? root->findChild<QObject *>(QString::fromLatin1(name)) : nullptr;
}

TEST_F(ConsentDialogModelTest, TheDialogOpensWithItsModelAndOnlyAnAnswerClosesIt) {
  ConsentDialogModel model(config(false));
  QQuickView view;
  registerQmlModule(*view.engine());
  view.resize(800, 600);
  QQmlComponent component(view.engine(), qmlModuleUrl("startup/ConsentDialog.qml"));
  std::unique_ptr<QObject> root(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  qobject_cast<QQuickItem *>(root.get())->setParentItem(view.contentItem());
  view.show();

  QObject *dialog = findNamed(root.get(), "consentDialog");
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->property("visible").toBool());
  model.ask(true, false);
  ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
  EXPECT_EQ(dialog->property("title").toString(), "Help Us Improve Orvel");
  EXPECT_EQ(dialog->property("closePolicy").toInt(), 0); // no tap outside, no Escape

  // A link that cannot open says so over the window, above the dialog.
  QObject *notice = findNamed(root.get(), "noticeBar");
  ASSERT_TRUE(notice);
  model.openPrivacyPolicy();
  ASSERT_TRUE(waitUntil([&] { return notice->property("visible").toBool(); }));
  EXPECT_EQ(qobject_cast<QQuickItem *>(notice)->window(), &view);
  EXPECT_EQ(findNamed(notice, "noticeText")->property("text").toString(), "Could not open link.");

  QObject *allow = findNamed(root.get(), "consentAllow");
  ASSERT_TRUE(allow);
  EXPECT_EQ(allow->property("text").toString(), "Allow Crash Reports");
  EXPECT_EQ(findNamed(root.get(), "consentDecline")->property("text").toString(), "No Thanks");
  QMetaObject::invokeMethod(allow, "clicked");
  EXPECT_EQ(answers, std::vector<bool>{true});
  ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
}

TEST(ErrorView, SaysTheErrorWasReportedOnlyWhenItWas) {
  for (const bool reported : {false, true}) {
    SCOPED_TRACE(reported);
    ErrorViewModel model;
    model.setReported(reported);
    QQuickView view;
    registerQmlModule(*view.engine());
    ASSERT_EQ(setRootPage(view, "startup/ErrorView.qml", {{"model", QVariant::fromValue(&model)}}), QString());
    QObject *title = findNamed(view.rootObject(), "errorTitle");
    QObject *detail = findNamed(view.rootObject(), "errorDetail");
    ASSERT_TRUE(title && detail);
    EXPECT_EQ(title->property("text").toString(), "Something went wrong");
    EXPECT_EQ(detail->property("visible").toBool(), reported);
    if (reported) EXPECT_EQ(detail->property("text").toString(), "The error has been reported.");
  }
}

} // namespace

namespace {

// Coming back to the window calls back once per return; the first
// activation is the start.
TEST(AppResumeWatcher, EachReturnToTheWindowCountsOnce) {
  QWindow window;
  QWindow other;
  int resumes = 0;
  AppResumeWatcher watcher(window, [&] { ++resumes; });
  auto activate = [](QWindow &w) {
    w.show();
    w.requestActivate();
    return waitUntil([&] { return w.isActive(); }, 5000);
  };
  ASSERT_TRUE(activate(window));
  EXPECT_EQ(resumes, 0);
  ASSERT_TRUE(activate(other));
  ASSERT_TRUE(activate(window));
  EXPECT_EQ(resumes, 1);
  ASSERT_TRUE(activate(other));
  ASSERT_TRUE(activate(window));
  EXPECT_EQ(resumes, 2);
}

} // namespace

namespace {

// The entry's wiring: the starting page, the sequence after its first
// frame, and the error view when start-up fails.
TEST(StartupWiring, AFailingFirebaseSetUpPutsUpTheErrorView) {
  VirtualTime time;
  AppServicesConfig config;
  config.timers = &time.timers();
  config.backend = std::make_shared<InMemoryBackend>();
  config.firebase = FirebaseOptions::forTesting(QUrl("http://127.0.0.1:9"));
  config.firebase.projectId.clear();
  config.authEmulatorHost = QStringLiteral("127.0.0.1:9");
  config.functionsBaseUrl = QUrl("http://127.0.0.1:9/fn");
  config.environment = EnvironmentConfig().withSentryDsn(QString());
  QQuickView view;
  registerQmlModule(*view.engine());
  auto *services = new AppServices(std::move(config), view.engine());

  auto *startingPage = new StartingPageModel(&view);
  ASSERT_EQ(setRootPage(view, "StartingPage.qml", {{"model", QVariant::fromValue(startingPage)}}), QString());
  StartupSequence::Config steps = StartupSequence::Config::fromServices(*services);
  steps.engine = view.engine();
  steps.window = &view;
  auto *startup = new StartupSequence(std::move(steps), services);
  QObject::connect(startup, &StartupSequence::startupFailed, &view, [&view](const QString &, bool reported) {
    auto *error = new ErrorViewModel(&view);
    error->setReported(reported);
    setRootPage(view, "startup/ErrorView.qml", {{"model", QVariant::fromValue(error)}});
  });
  runAfterNextFrame(view, startup, time.timers(), [startup] { startup->start(); });
  view.show();

  ASSERT_TRUE(driveShortTimers(time, [&] { return startup->phase() == StartupSequence::Phase::failed; }));
  ASSERT_TRUE(view.rootObject());
  EXPECT_EQ(view.rootObject()->objectName(), "errorView");
  EXPECT_FALSE(findNamed(view.rootObject(), "errorDetail")->property("visible").toBool()); // nothing was sent
}

} // namespace
