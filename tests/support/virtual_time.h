#pragma once
// Installs virtual timers for the life of a test.
#include "core/virtual_timers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>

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

// Pumps the real event loop until done holds, moving virtual time on to
// timers due within a second only (short back-offs such as the secure
// store's read retries), never to the long limits of the code under test.
// False when realMs pass first.
inline bool driveShortTimers(VirtualTime &time, const std::function<bool()> &done, int realMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > realMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) break;
    const qint64 due = time.timers().nextDueInMillis();
    if (due >= 0 && due <= 1000) time.advance(std::chrono::milliseconds(due));
    else QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// A gtest fixture on virtual time.
class VirtualTimeTest : public ::testing::Test {
protected:
  VirtualTime time;
};

} // namespace orvel::test
