#pragma once
// The application's crash-report options and before-send hooks: events
// leave only with consent, scrubbed and tagged with the configuration's
// tags; transactions leave only with consent.
#include "config/sentry_config.h"
#include "platform/crash/crash_reporter.h"

#include <memory>

namespace orvel {

class CrashReportSetup {
public:
  // Needs config->initialize to have run; the hooks keep config.
  static CrashReporter::Options options(std::shared_ptr<const SentryConfig> config);
};

} // namespace orvel
