// The first-run screen: the carousel's button, the consent step, and a
// completion that always leaves the onboarding, once.
#include "support/async_helpers.h"
#include "core/errors.h"
#include "support/virtual_time.h"
#include "views/onboarding/onboarding_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Records every call in order. Only setUserConsent and setOnboardingComplete can fail, through
// consentThrows and complete.
class FakeOnboardingStore : public OnboardingStore {
public:
  enum class Answer { ok, refused, throws };

  QCoro::Task<void> setUserConsent(bool consent) override {
    calls << QStringLiteral("consent %1").arg(consent ? "true" : "false");
    if (consentThrows) throw Exception(QStringLiteral("keyring locked"));
    co_return;
  }
  QCoro::Task<bool> setConsentDialogShown() override {
    calls << "consentDialogShown";
    co_return true;
  }
  QCoro::Task<bool> setOnboardingComplete() override {
    calls << "onboardingComplete";
    if (complete == Answer::throws) throw Exception(QStringLiteral("keyring locked"));
    // refused returns false without throwing. It is the soft failure, next to the thrown one.
    co_return complete == Answer::ok;
  }

  QStringList calls;
  bool consentThrows = false;
  Answer complete = Answer::ok;
};

// Set fields before make(). The model takes the store, the privacy address and the opener when it
// is built. The opener records each URL and returns opens, which stands in for the system open
// succeeding or failing.
struct Fixture {
  test::VirtualTime time;
  std::shared_ptr<FakeOnboardingStore> store = std::make_shared<FakeOnboardingStore>();
  QList<QUrl> opened;
  bool opens = true;
  QString privacy = QStringLiteral("https://orvel.example/privacy");
  std::unique_ptr<OnboardingModel> model;

  void make() {
    model = std::make_unique<OnboardingModel>(
        store, privacy,
        [this](const QUrl &url) {
          opened << url;
          return opens;
        },
        time.timers());
  }
};

TEST(Onboarding, TheButtonWalksThePagesThenShowsTheConsentStep) {
  Fixture f;
  f.make();
  // The store stays untouched and completed stays silent until a consent button is pressed.
  QSignalSpy completed(f.model.get(), &OnboardingModel::completed);
  EXPECT_EQ(f.model->buttonText(), "Next");
  f.model->next();
  EXPECT_EQ(f.model->currentPage(), 1);
  EXPECT_EQ(f.model->buttonText(), "Next");
  f.model->next();
  EXPECT_EQ(f.model->buttonText(), "Get Started");
  // A swipe sets the page directly, and the button text follows the page, not the number of next()
  // calls.
  f.model->setCurrentPage(1); // swiped back
  EXPECT_EQ(f.model->buttonText(), "Next");
  f.model->setCurrentPage(2);
  f.model->next();
  EXPECT_TRUE(f.model->showConsent());
  EXPECT_EQ(completed.count(), 0);
  EXPECT_TRUE(f.store->calls.isEmpty());
}

TEST(Onboarding, EachAnswerIsRecordedAndCompletesOnceWhateverFails) {
  struct Case {
    bool allow;
    bool consentThrows;
    FakeOnboardingStore::Answer complete;
    QStringList calls;
  };
  // The two writes that follow a consent write when it succeeds.
  const QStringList all{"consentDialogShown", "onboardingComplete"};
  const QList<Case> cases{
      {true, false, FakeOnboardingStore::Answer::ok, QStringList{"consent true"} + all},
      {false, false, FakeOnboardingStore::Answer::ok, QStringList{"consent false"} + all},
      {true, true, FakeOnboardingStore::Answer::ok, {"consent true", "onboardingComplete"}},
      {true, false, FakeOnboardingStore::Answer::refused, QStringList{"consent true"} + all},
      // The completion's own write fails: the user still leaves, once.
      {false, false, FakeOnboardingStore::Answer::throws, QStringList{"consent false"} + all},
      {true, true, FakeOnboardingStore::Answer::throws, {"consent true", "onboardingComplete"}},
  };
  for (const Case &c : cases) {
    Fixture f;
    f.store->consentThrows = c.consentThrows;
    f.store->complete = c.complete;
    f.make();
    QSignalSpy completed(f.model.get(), &OnboardingModel::completed);
    if (c.allow) f.model->allowCrashReports();
    else f.model->declineCrashReports();
    // Runs after the first answer in every case. The store logs show that it never writes a second
    // consent.
    f.model->allowCrashReports(); // a second press changes nothing
    // Lets the store coroutines run to their end before the log and signal count are checked.
    test::pumpEvents();
    SCOPED_TRACE(c.calls.join(", ").toStdString());
    EXPECT_EQ(f.store->calls, c.calls);
    // Exactly one completed signal in all six cases, whether a write threw or was refused.
    EXPECT_EQ(completed.count(), 1);
  }
}

TEST(Onboarding, ThePrivacyLinkOpensOnlyOverHttps) {
  struct Case {
    QString address;
    bool opens;
    bool openCalled;
    bool notice;
  };
  // The https check ignores case. An https link whose open returns false still shows the notice.
  // http, javascript: and empty addresses never reach the opener.
  const QList<Case> cases{
      {"https://orvel.example/privacy", true, true, false}, {"HTTPS://orvel.example/privacy", true, true, false},
      {"https://orvel.example/privacy", false, true, true}, {"http://orvel.example/privacy", true, false, true},
      {"javascript:alert(1)", true, false, true},           {"", true, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    Fixture f;
    f.privacy = c.address;
    f.opens = c.opens;
    f.make();
    f.model->openPrivacyPolicy();
    EXPECT_EQ(!f.opened.isEmpty(), c.openCalled);
    EXPECT_EQ(f.model->notices()->visible(), c.notice);
    if (c.notice) EXPECT_EQ(f.model->notices()->text(), "Unable to open link");
  }
}

} // namespace
} // namespace orvel
