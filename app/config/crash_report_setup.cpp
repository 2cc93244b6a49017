/*
 * Builds the crash-report options from a SentryConfig: the address, environment and release come
 * from the config, and the rates and limits are fixed. The before-send hooks hold the config and
 * decide for each event.
 */
#include "config/crash_report_setup.h"

#include "platform/crash/crash_event_scrubber.h"

namespace orvel {

CrashReporter::Options CrashReportSetup::options(std::shared_ptr<const SentryConfig> config) {
  CrashReporter::Options options;
  options.dsn = config->dsn();
  options.environment = config->environment();
  options.release = config->release();
  options.tracesSampleRate = 0.2;
  options.sampleRate = 1.0;
  options.maxBreadcrumbs = 100;
  options.attachStacktrace = true;
  // Returning false drops the event; consent is read again for every event, so a change of consent
  // applies to the next one.
  options.beforeSend = [config](CrashEvent &event) {
    if (!config->shouldSendEvent()) return false;
    CrashEventScrubber::sanitizeEvent(event);
    for (const auto &[name, value] : config->tags()) event.setTag(name, value);
    return true;
  };
  options.beforeSendTransaction = [config](CrashEvent &) { return config->shouldSendEvent(); };
  return options;
}

} // namespace orvel
