/*
 * Builds a real OnboardingModel over a Store that keeps only a record of its calls, and a link
 * opener that records URLs and reports success. QML tests and screenshots can then drive the model
 * and read back what it did. A completed() connection counts completions. The store, the opener
 * and the counter each emit recordsChanged, so bound properties refresh.
 */
#include "views/onboarding/onboarding_preview.h"

namespace orvel {

class OnboardingPreview::Store : public OnboardingStore {
public:
  explicit Store(OnboardingPreview &owner) : _owner(owner) {}
  // Each store method reports success, so the model never takes its failure paths here.
  QCoro::Task<void> setUserConsent(bool consent) override {
    _record(QStringLiteral("consent %1").arg(consent ? QStringLiteral("true") : QStringLiteral("false")));
    co_return;
  }
  QCoro::Task<bool> setConsentDialogShown() override {
    _record(QStringLiteral("consentDialogShown"));
    co_return true;
  }
  QCoro::Task<bool> setOnboardingComplete() override {
    _record(QStringLiteral("onboardingComplete"));
    co_return true;
  }
  QStringList calls;

private:
  void _record(const QString &call) {
    calls << call;
    emit _owner.recordsChanged();
  }
  OnboardingPreview &_owner;
};

// _store is declared before _model, so it already exists when it is handed to the model.
OnboardingPreview::OnboardingPreview(QObject *parent)
    : QObject(parent), _store(std::make_shared<Store>(*this)), _model(std::make_unique<OnboardingModel>(
                                                                   _store, QStringLiteral("https://orvel.example/privacy"),
                                                                   [this](const QUrl &url) {
                                                                     _opened << url.toString();
                                                                     emit recordsChanged();
                                                                     return true;
                                                                   },
                                                                   Timers::current())) {
  connect(_model.get(), &OnboardingModel::completed, this, [this] {
    ++_completed;
    emit recordsChanged();
  });
}

OnboardingPreview::~OnboardingPreview() = default;

QStringList OnboardingPreview::storeCalls() const { return _store->calls; }

} // namespace orvel
