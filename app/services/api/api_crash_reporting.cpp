/*
 * Supplies the do-nothing reporter: isEnabled is false, no transaction is started (null is
 * returned), and breadcrumbs and captured errors are dropped.
 */
#include "services/api/api_crash_reporting.h"

namespace orvel {

namespace {

class DisabledReporting final : public ApiCrashReporting {
public:
  bool isEnabled() const override { return false; }
  std::shared_ptr<ReportTransaction> startTransaction(const QString &, const QString &) override { return nullptr; }
  void addBreadcrumb(const QString &, const QString &, ReportLevel, Json) override {}
  void captureException(std::exception_ptr, ReportCapture) override {}
};

} // namespace

std::shared_ptr<ApiCrashReporting> ApiCrashReporting::disabled() { return std::make_shared<DisabledReporting>(); }

} // namespace orvel
