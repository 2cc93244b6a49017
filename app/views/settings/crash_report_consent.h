#pragma once
// The user's crash-report consent as the settings page shows and changes it.
// The crash-report configuration implements it (consent in memory and in the
// store); tests fake it.
#include <QCoro/QCoroTask>

namespace orvel {

class CrashReportConsent {
public:
  virtual ~CrashReportConsent() = default;

  virtual bool userConsent() const = 0;
  virtual QCoro::Task<void> setUserConsent(bool consent) = 0;
};

} // namespace orvel
