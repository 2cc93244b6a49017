#pragma once
// Installs virtual timers for the life of a test.
#include "core/virtual_timers.h"

#include <gtest/gtest.h>

namespace orvel::test {

class VirtualTime {
public:
  VirtualTime() { Timers::install(&_timers); }
  ~VirtualTime() { Timers::install(nullptr); }
  VirtualTime(const VirtualTime &) = delete;
  VirtualTime &operator=(const VirtualTime &) = delete;

  void advance(std::chrono::milliseconds by) { _timers.advance(by); }
  void flush() { _timers.flush(); }
  VirtualTimers &timers() { return _timers; }
  qint64 nowMillis() const { return _timers.clock().monotonicMillis(); }

private:
  VirtualTimers _timers;
};

// A gtest fixture on virtual time.
class VirtualTimeTest : public ::testing::Test {
protected:
  VirtualTime time;
};

} // namespace orvel::test
