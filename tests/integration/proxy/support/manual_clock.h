// Virtual wall time for tests: moves only when the test says so.
#pragma once

#include <atomic>
#include <chrono>

#include "clock.h"

namespace orvel::proxy::test {

class ManualClock final : public Clock {
public:
  ManualClock()
      : _micros(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

  TimePoint now() const override { return TimePoint(std::chrono::microseconds(_micros.load())); }
  void advance(std::chrono::microseconds d) { _micros += d.count(); }
  long long seconds() const { return _micros.load() / 1000000; }

private:
  std::atomic<long long> _micros;
};

} // namespace orvel::proxy::test
