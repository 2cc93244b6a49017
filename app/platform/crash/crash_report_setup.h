#pragma once
// The application's crash-report options and before-send hooks: events
// leave only with consent, scrubbed and tagged with SentryConfig::tags;
// transactions leave only with consent.
#include "platform/crash/crash_reporter.h"

namespace orvel {

class CrashReportSetup {
public:
  // Needs SentryConfig::initialize to have run.
  static CrashReporter::Options options();
  static bool beforeSend(CrashEvent &event);
  static bool beforeSendTransaction(CrashEvent &event);
};

} // namespace orvel
