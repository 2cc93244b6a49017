#pragma once
// OnboardingStore over the app's store and crash-report configuration.
#include "views/onboarding/onboarding_store.h"

namespace orvel {

class SecureOnboardingStore final : public OnboardingStore {
public:
  QCoro::Task<void> setUserConsent(bool consent) override;
  QCoro::Task<bool> setConsentDialogShown() override;
  QCoro::Task<bool> setOnboardingComplete() override;
};

} // namespace orvel
