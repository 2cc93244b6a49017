/*
 * Reads consent at once from the shared configuration and writes it through that configuration
 * asynchronously.
 */
#include "shell/sentry_crash_consent.h"

namespace orvel {

SentryCrashConsent::SentryCrashConsent(std::shared_ptr<SentryConfig> config) : _config(std::move(config)) {}

bool SentryCrashConsent::userConsent() const { return _config->userConsent(); }

QCoro::Task<void> SentryCrashConsent::setUserConsent(bool consent) {
  // The coroutine's own copy keeps the configuration alive across the await.
  const std::shared_ptr<SentryConfig> config = _config;
  co_await config->setUserConsent(consent);
}

} // namespace orvel
