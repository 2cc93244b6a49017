/*
 * Onboarding choices go to two places: the consent answer to the shared crash-report
 * configuration, and the two progress flags to EnhancedSecureStorage, whose bool results pass
 * straight back.
 */
#include "shell/secure_onboarding_store.h"

#include "services/storage/enhanced_secure_storage.h"

namespace orvel {

SecureOnboardingStore::SecureOnboardingStore(std::shared_ptr<SentryConfig> sentry) : _sentry(std::move(sentry)) {}

QCoro::Task<void> SecureOnboardingStore::setUserConsent(bool consent) {
  // The local copy keeps the configuration alive across the await.
  const std::shared_ptr<SentryConfig> sentry = _sentry;
  co_await sentry->setUserConsent(consent);
}

QCoro::Task<bool> SecureOnboardingStore::setConsentDialogShown() {
  co_return co_await EnhancedSecureStorage::setConsentDialogShown();
}

QCoro::Task<bool> SecureOnboardingStore::setOnboardingComplete() {
  co_return co_await EnhancedSecureStorage::setOnboardingComplete();
}

} // namespace orvel
