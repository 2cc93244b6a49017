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

std::shared_ptr<ApiCrashReporting> &installed() {
  static std::shared_ptr<ApiCrashReporting> reporter = std::make_shared<DisabledReporting>();
  return reporter;
}

} // namespace

ApiCrashReporting &ApiCrashReporting::current() { return *installed(); }

void ApiCrashReporting::install(std::shared_ptr<ApiCrashReporting> reporter) {
  installed() = reporter ? std::move(reporter) : std::make_shared<DisabledReporting>();
}

} // namespace orvel
