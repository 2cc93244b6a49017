#pragma once
// Hands the API layer's transactions, breadcrumbs and captures to the
// process-wide crash-report client.
#include "services/api/api_crash_reporting.h"

namespace orvel {

class CrashReporterApiAdapter final : public ApiCrashReporting {
public:
  bool isEnabled() const override;
  std::shared_ptr<ReportTransaction> startTransaction(const QString &name, const QString &operation) override;
  void addBreadcrumb(const QString &message, const QString &category, ReportLevel level, Json data) override;
  void captureException(std::exception_ptr error, ReportCapture capture) override;
};

} // namespace orvel
