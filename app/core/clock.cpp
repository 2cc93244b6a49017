/*
 * Reads system time for the real clock; currentClock goes through the installed Timers.
 */
#include "core/clock.h"

#include "core/timers.h"

#include <chrono>

namespace orvel {

qint64 SystemClock::wallMicros() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::monotonicMicros() const {
  using namespace std::chrono;
  // The steady clock's epoch is unspecified, so only differences of these values mean anything.
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

const Clock &currentClock() { return Timers::current().clock(); }

} // namespace orvel
