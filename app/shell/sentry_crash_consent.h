#pragma once
// The crash-report consent as the settings page changes it: the
// configuration's answer in memory and in the store.
#include "config/sentry_config.h"
#include "views/settings/crash_report_consent.h"

#include <memory>

namespace orvel {

class SentryCrashConsent final : public CrashReportConsent {
public:
  explicit SentryCrashConsent(std::shared_ptr<SentryConfig> config);

  bool userConsent() const override;
  QCoro::Task<void> setUserConsent(bool consent) override;

private:
  std::shared_ptr<SentryConfig> _config;
};

} // namespace orvel
