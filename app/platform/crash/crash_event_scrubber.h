#pragma once
// Scrubs a crash-report event before it leaves: sensitive headers and map
// values become "[REDACTED]", the request keeps only its address, headers,
// environment and fragment, and every text that may carry an error (the
// message, exception values, breadcrumb messages, texts inside contexts
// and breadcrumb data, the address) goes through ErrorSanitizer.
#include "core/json.h"
#include "platform/crash/crash_event.h"

namespace orvel {

class CrashEventScrubber {
public:
  // Takes a key already lower-cased.
  static bool isSensitive(const QString &lowerKey);
  // The event, scrubbed in place.
  static void sanitizeEvent(CrashEvent &event);
  // A copy of a context or data value: sensitive keys redacted and texts
  // scrubbed, in nested maps and lists too.
  static Json sanitizeValue(const Json &value);
};

} // namespace orvel
