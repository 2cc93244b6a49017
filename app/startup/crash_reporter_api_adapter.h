/*
 * Declares the adapter that lets the API layer report without knowing the crash client: it
 * implements ApiCrashReporting and forwards each call to the one CrashReporter it shares.
 */
#pragma once
// Hands the API layer's transactions, breadcrumbs and captures to the
// application's crash-report client.
#include "services/api/api_crash_reporting.h"

#include <memory>

namespace orvel {

class CrashReporter;

class CrashReporterApiAdapter final : public ApiCrashReporting {
public:
  explicit CrashReporterApiAdapter(std::shared_ptr<CrashReporter> reporter) : _reporter(std::move(reporter)) {}

  bool isEnabled() const override;
  std::shared_ptr<ReportTransaction> startTransaction(const QString &name, const QString &operation) override;
  void addBreadcrumb(const QString &message, const QString &category, ReportLevel level, Json data) override;
  void captureException(std::exception_ptr error, ReportCapture capture) override;
  void captureMessage(const QString &message, ReportCapture capture) override;

private:
  // Every method dereferences it without a check, so it must not be null.
  std::shared_ptr<CrashReporter> _reporter;
};

} // namespace orvel
