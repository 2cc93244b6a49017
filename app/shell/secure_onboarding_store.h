/*
 * Declares the onboarding store. It shares ownership of the crash-report configuration, and the
 * flag writes keep no state of their own.
 */
#pragma once
// OnboardingStore over the app's store and crash-report configuration.
#include "config/sentry_config.h"
#include "views/onboarding/onboarding_store.h"

#include <memory>

namespace orvel {

class SecureOnboardingStore final : public OnboardingStore {
public:
  explicit SecureOnboardingStore(std::shared_ptr<SentryConfig> sentry);

  QCoro::Task<void> setUserConsent(bool consent) override;
  QCoro::Task<bool> setConsentDialogShown() override;
  QCoro::Task<bool> setOnboardingComplete() override;

private:
  std::shared_ptr<SentryConfig> _sentry;
};

} // namespace orvel
