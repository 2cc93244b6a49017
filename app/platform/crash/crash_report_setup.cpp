/*
 * Builds the reporter's options from SentryConfig and supplies the hooks the reporter runs on each
 * envelope: consent is checked first, then events are scrubbed and given the configured tags.
 */
#include "platform/crash/crash_report_setup.h"

#include "config/sentry_config.h"
#include "platform/crash/crash_event_scrubber.h"

namespace orvel {

CrashReporter::Options CrashReportSetup::options() {
  CrashReporter::Options options;
  options.dsn = SentryConfig::dsn();
  options.environment = SentryConfig::environment();
  options.release = SentryConfig::release();
  // On average one transaction in five is recorded, because a roll of 0.2 or more drops it.
  options.tracesSampleRate = 0.2;
  options.sampleRate = 1.0;
  options.maxBreadcrumbs = 100;
  options.attachStacktrace = true;
  options.beforeSend = &CrashReportSetup::beforeSend;
  options.beforeSendTransaction = &CrashReportSetup::beforeSendTransaction;
  return options;
}

bool CrashReportSetup::beforeSend(CrashEvent &event) {
  if (!SentryConfig::shouldSendEvent()) return false;
  CrashEventScrubber::sanitizeEvent(event);
  for (const auto &[name, value] : SentryConfig::tags()) event.setTag(name, value);
  return true;
}

bool CrashReportSetup::beforeSendTransaction(CrashEvent &) { return SentryConfig::shouldSendEvent(); }

} // namespace orvel
