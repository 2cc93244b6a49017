#include "shell/sentry_crash_consent.h"

#include "config/sentry_config.h"

namespace orvel {

bool SentryCrashConsent::userConsent() const { return SentryConfig::userConsent(); }

QCoro::Task<void> SentryCrashConsent::setUserConsent(bool consent) { co_await SentryConfig::setUserConsent(consent); }

} // namespace orvel
