#pragma once
// The crash-report consent as the settings page changes it: the
// configuration's answer in memory and in the store.
#include "views/settings/crash_report_consent.h"

namespace orvel {

class SentryCrashConsent final : public CrashReportConsent {
public:
  bool userConsent() const override;
  QCoro::Task<void> setUserConsent(bool consent) override;
};

} // namespace orvel
