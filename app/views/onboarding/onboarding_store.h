#pragma once
// What the first-run screen records: the crash-report answer, that the
// separate consent dialog need not be shown, and that onboarding is done.
// The app's store and crash-report configuration implement it; tests fake it.
#include <QCoro/QCoroTask>

namespace orvel {

class OnboardingStore {
public:
  virtual ~OnboardingStore() = default;

  virtual QCoro::Task<void> setUserConsent(bool consent) = 0;
  // False (or a throw) when the write failed.
  virtual QCoro::Task<bool> setConsentDialogShown() = 0;
  virtual QCoro::Task<bool> setOnboardingComplete() = 0;
};

} // namespace orvel
