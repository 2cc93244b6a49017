#include "core/task_timeout.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {
QCoro::Task<int> answerAfter(std::chrono::milliseconds delay, int value) {
  co_await sleepFor(delay);
  co_return value;
}
QCoro::Task<int> failAfter(std::chrono::milliseconds delay) {
  co_await sleepFor(delay);
  throw Exception("upstream failed");
}
} // namespace

TEST_F(VirtualTimeTest, TaskTimeoutPassesResultsAndErrorsWithinTheLimit) {
  auto ok = probe(withTimeout(answerAfter(29s, 7), 30s, "Request timed out after 30s"));
  auto bad = probe(withTimeout(failAfter(1s), 30s, "Request timed out after 30s"));
  time.advance(30s);
  ASSERT_TRUE(ok->done);
  EXPECT_EQ(ok->value, 7);
  ASSERT_TRUE(bad->done);
  EXPECT_EQ(errorText(bad->error), "Exception: upstream failed");
  EXPECT_EQ(time.timers().pendingTimers(), 0u);
}

TEST_F(VirtualTimeTest, TaskTimeoutFailsAtTheLimitAndDropsTheLateResult) {
  auto slow = probe(withTimeout(answerAfter(31s, 7), 30s, "Request timed out after 30s"));
  time.advance(29999ms);
  EXPECT_FALSE(slow->done);
  time.advance(1ms);
  ASSERT_TRUE(slow->done);
  EXPECT_EQ(errorText(slow->error), "TimeoutException: Request timed out after 30s");
  time.advance(5s); // the late answer arrives and is dropped quietly
  EXPECT_FALSE(slow->value);
}

TEST_F(VirtualTimeTest, TaskTimeoutOfVoidTasks) {
  auto quick = probe(withTimeout(sleepFor(1s), 2s, "late"));
  auto late = probe(withTimeout(sleepFor(3s), 2s, "late"));
  time.advance(5s);
  EXPECT_TRUE(quick->done && !quick->error);
  EXPECT_EQ(errorText(late->error), "TimeoutException: late");
}
