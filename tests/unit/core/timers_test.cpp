/*
 * Checks the timer service and sleepFor on a virtual clock that moves only when the test advances
 * it, then once more on the real event loop. On virtual time, callbacks fire inside the advance
 * call that reaches their due time.
 */
#include "core/timers.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

TEST_F(VirtualTimeTest, TimersFireInDueOrderAndCancelledOnesNever) {
  std::vector<int> fired;
  time.timers().start(300ms, [&] { fired.push_back(3); });
  time.timers().start(100ms, [&] { fired.push_back(1); });
  auto cancelled = time.timers().start(200ms, [&] { fired.push_back(2); });
  time.timers().start(100ms, [&] { fired.push_back(11); }); // same due time: start order
  time.timers().cancel(cancelled);
  time.advance(99ms);
  EXPECT_TRUE(fired.empty());
  // Both 100 ms timers fire here. 1 comes before 11 because they share a due time and 1 was
  // started first.
  time.advance(1ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 11}));
  time.advance(1s);
  EXPECT_EQ(fired, (std::vector<int>{1, 11, 3}));
  // 99 + 1 + 1000 = 1100: advance moves the clock by the full amount, even past the last timer.
  EXPECT_EQ(time.nowMillis(), 1100);
}

TEST_F(VirtualTimeTest, SleepResumesAfterVirtualDelayAndClockMoves) {
  const qint64 wallBefore = currentClock().wallMillis();
  auto p = probe(sleepFor(900s));
  time.advance(899s);
  EXPECT_FALSE(p->done);
  time.advance(1s);
  EXPECT_TRUE(p->done);
  // The wall clock moves with virtual time: 900 s shows as 900 000 ms.
  EXPECT_EQ(currentClock().wallMillis() - wallBefore, 900'000);
}

TEST(RealTimers, FireFromTheEventLoop) {
  bool fired = false;
  Timers::current().start(1ms, [&] { fired = true; });
  // Even at 1 ms, the callback never runs inside start; it waits for the event loop.
  EXPECT_FALSE(fired);
  EXPECT_TRUE(waitUntil([&] { return fired; }));
  auto p = probe(sleepFor(1ms));
  EXPECT_TRUE(waitUntil([&] { return p->done; }));
}
