/*
 * Implements OnboardingStore by forwarding each call to the crash-report configuration or to
 * secure storage. Their results pass through, and so do their exceptions, since co_await rethrows
 * them.
 */
#include "views/onboarding/secure_onboarding_store.h"

#include "config/sentry_config.h"
#include "services/storage/enhanced_secure_storage.h"

namespace orvel {

QCoro::Task<void> SecureOnboardingStore::setUserConsent(bool consent) { co_await SentryConfig::setUserConsent(consent); }

QCoro::Task<bool> SecureOnboardingStore::setConsentDialogShown() {
  co_return co_await EnhancedSecureStorage::setConsentDialogShown();
}

QCoro::Task<bool> SecureOnboardingStore::setOnboardingComplete() {
  co_return co_await EnhancedSecureStorage::setOnboardingComplete();
}

} // namespace orvel
