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

// How driveVirtualTime moves virtual time on.
struct VirtualTimeSteps {
  // Only to timers due within this many virtual milliseconds, never to the
  // longer limits of the code under test.
  qint64 longestStep = 1000;
  // Real milliseconds after which the drive gives up (a safety net only).
  int realMs = 20000;
  // While this holds (a request on the wire), virtual time stands still.
  std::function<bool()> busy;
  // Time moves only after this many rounds in a row that were not busy.
  int quietRounds = 1;
};

// Pumps the real event loop until done holds; between rounds, virtual time
// jumps to the next timer due, within the bound of `steps`. False when
// steps.realMs pass first.
inline bool driveVirtualTime(VirtualTime &time, const std::function<bool()> &done, const VirtualTimeSteps &steps) {
  QElapsedTimer timer;
  timer.start();
  int quiet = 0;
  while (!done()) {
    if (timer.elapsed() > steps.realMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (done()) break;
    if (steps.busy && steps.busy()) {
      quiet = 0;
      continue;
    }
    if (++quiet < steps.quietRounds) continue;
    quiet = 0;
    const qint64 due = time.timers().nextDueInMillis();
    if (due >= 0 && due <= steps.longestStep) time.advance(std::chrono::milliseconds(due));
  }
  return true;
}

// Moves virtual time on to timers due within a second only (short back-offs
// such as the secure store's read retries).
inline bool driveShortTimers(VirtualTime &time, const std::function<bool()> &done, int realMs = 20000) {
  return driveVirtualTime(time, done, {.longestStep = 1000, .realMs = realMs});
}

// A gtest fixture on virtual time.
class VirtualTimeTest : public ::testing::Test {
protected:
  VirtualTime time;
};

} // namespace orvel::test
