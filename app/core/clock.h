#pragma once
// Wall and monotonic time. Code never asks the system directly: it reads
// the clock of the installed Timers, so tests can run on virtual time.
#include <QtGlobal>

namespace orvel {

class Clock {
public:
  virtual ~Clock() = default;
  // Microseconds since the Unix epoch (UTC).
  virtual qint64 wallMicros() const = 0;
  // Microseconds on a clock that never goes back.
  virtual qint64 monotonicMicros() const = 0;

  qint64 wallMillis() const { return wallMicros() / 1000; }
  qint64 monotonicMillis() const { return monotonicMicros() / 1000; }
};

class SystemClock final : public Clock {
public:
  qint64 wallMicros() const override;
  qint64 monotonicMicros() const override;
};

// The clock of the installed Timers.
const Clock &currentClock();

} // namespace orvel
