// Wall-clock source of the proxy; tests substitute a clock they move by hand.
#pragma once

#include <chrono>

namespace orvel::proxy {

class Clock {
public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;

  static const Clock &system();
};

} // namespace orvel::proxy
