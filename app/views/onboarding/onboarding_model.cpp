/*
 * Runs the first-run screen: the pages, then the consent step, then completion. next moves through
 * the pages, then shows consent, then completes. The consent buttons go through _answer to
 * _handleConsent, which writes the answer and always goes on to _completeOnboarding. The
 * _answering and _completing flags turn away repeated taps. Both coroutines hold a QPointer and
 * their own copy of the store, so a model destroyed during a write is not touched afterwards.
 */
#include "views/onboarding/onboarding_model.h"

#include "core/errors.h"
#include "views/onboarding/onboarding_pages.h"

#include "views/views_log.h"
#include <QPointer>
#include <QVariantMap>

namespace orvel {

OnboardingModel::OnboardingModel(std::shared_ptr<OnboardingStore> store, QString privacyPolicyUrl,
                                 HttpsLinkOpener::UrlOpener opener, Timers &timers, QObject *parent)
    : QObject(parent), _store(std::move(store)), _privacyPolicyUrl(std::move(privacyPolicyUrl)), _links(std::move(opener)),
      _notices(timers) {}

QVariantList OnboardingModel::pages() const {
  QVariantList list;
  for (const OnboardingPage &page : onboardingPages())
    list.append(QVariantMap{{QStringLiteral("title"), page.title},
                            {QStringLiteral("description"), page.description},
                            {QStringLiteral("emoji"), page.emoji}});
  return list;
}

int OnboardingModel::pageCount() const { return onboardingPages().size(); }

void OnboardingModel::setCurrentPage(int page) {
  // With three pages, 5 becomes 2; an unchanged page emits nothing.
  page = std::clamp(page, 0, pageCount() - 1);
  if (page == _currentPage) return;
  _currentPage = page;
  emit changed();
}

QString OnboardingModel::buttonText() const {
  // The last page, index 2 of three, shows "Get Started".
  return _currentPage >= pageCount() - 1 ? QStringLiteral("Get Started") : QStringLiteral("Next");
}

void OnboardingModel::next() {
  if (_currentPage < pageCount() - 1) {
    setCurrentPage(_currentPage + 1);
  } else if (_showConsent) {
    // The task runs on its own; the empty callback only ties it to this object's lifetime.
    QCoro::connect(_completeOnboarding(), this, [] {});
  } else {
    _showConsent = true;
    emit changed();
  }
}

void OnboardingModel::openPrivacyPolicy() {
  if (!_links.open(_privacyPolicyUrl)) _notices.show(QStringLiteral("Unable to open link"), NoticeBarModel::Kind::failure);
}

void OnboardingModel::_answer(bool consent) {
  // Ignores taps while an answer is being written or once completion has begun.
  if (_answering || _completing) return;
  _answering = true;
  emit changed();
  QCoro::connect(_handleConsent(consent), this, [] {});
}

QCoro::Task<void> OnboardingModel::_handleConsent(bool consent) {
  QPointer<OnboardingModel> self(this);
  const std::shared_ptr<OnboardingStore> store = _store;
  try {
    co_await store->setUserConsent(consent);
    if (!co_await store->setConsentDialogShown()) qCWarning(lcViews) << "the consent-dialog flag was not stored";
  } catch (...) {
    // A failure is only logged and the code falls through, so the user still leaves the screen.
    qCWarning(lcViews).noquote() << "recording the crash-report answer failed:" << errorText(std::current_exception());
  }
  // The store copy kept the writes valid; a destroyed model goes no further.
  if (!self) co_return;
  co_await _completeOnboarding();
}

QCoro::Task<void> OnboardingModel::_completeOnboarding() {
  // One completion, whichever button or failure path asks for it.
  if (_completing) co_return;
  _completing = true;
  QPointer<OnboardingModel> self(this);
  const std::shared_ptr<OnboardingStore> store = _store;
  try {
    if (!co_await store->setOnboardingComplete()) qCWarning(lcViews) << "the onboarding flag was not stored";
  } catch (...) {
    qCWarning(lcViews).noquote() << "storing the onboarding flag failed:" << errorText(std::current_exception());
  }
  if (self) emit completed();
}

} // namespace orvel
