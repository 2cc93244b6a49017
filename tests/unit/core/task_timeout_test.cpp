/*
 * Tests withTimeout under virtual time. A task that settles before the limit passes its value or
 * error through and leaves no timer behind. At exactly the limit the call fails with a
 * TimeoutException carrying the given text, cancels the given CancelSource so the losing work can
 * stop, and drops the late result. CancelSource hooks run once in registration order, and dropping
 * a hook's handle removes it. A child source follows its parent's cancel but not the other way
 * round.
 */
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
  // 29 s of work is inside the 30 s limit, so the value passes through.
  auto ok = probe(withTimeout(answerAfter(29s, 7), 30s, "Request timed out after 30s", CancelSource()));
  auto bad = probe(withTimeout(failAfter(1s), 30s, "Request timed out after 30s", CancelSource()));
  time.advance(30s);
  ASSERT_TRUE(ok->done);
  EXPECT_EQ(ok->value, 7);
  ASSERT_TRUE(bad->done);
  EXPECT_EQ(errorText(bad->error), "Exception: upstream failed");
  // Both tasks won, so both limit timers were stopped.
  EXPECT_EQ(time.timers().pendingTimers(), 0u);
}

TEST_F(VirtualTimeTest, TaskTimeoutFailsAtTheLimitAndDropsTheLateResult) {
  auto slow = probe(withTimeout(answerAfter(31s, 7), 30s, "Request timed out after 30s", CancelSource()));
  time.advance(29999ms);
  EXPECT_FALSE(slow->done);
  time.advance(1ms);
  ASSERT_TRUE(slow->done);
  EXPECT_EQ(errorText(slow->error), "TimeoutException: Request timed out after 30s");
  // The late value never reaches the probe, which keeps its timeout error.
  time.advance(5s); // the late answer arrives and is dropped quietly
  EXPECT_FALSE(slow->value);
}

TEST_F(VirtualTimeTest, TaskTimeoutOfVoidTasks) {
  auto quick = probe(withTimeout(sleepFor(1s), 2s, "late", CancelSource()));
  auto late = probe(withTimeout(sleepFor(3s), 2s, "late", CancelSource()));
  time.advance(5s);
  EXPECT_TRUE(quick->done && !quick->error);
  EXPECT_EQ(errorText(late->error), "TimeoutException: late");
}

namespace {
// Work that stops when its token is cancelled, the way an HTTP request does.
QCoro::Task<int> stoppableWork(CancelToken cancel, std::shared_ptr<bool> stopped) {
  // The hook is kept in a local so it stays registered while the coroutine sleeps.
  auto hook = cancel.onCancel([stopped]() { *stopped = true; });
  co_await sleepFor(1h);
  co_return 1;
}
} // namespace

TEST_F(VirtualTimeTest, TaskTimeoutStopsTheLosingTasksWork) {
  auto stopped = std::make_shared<bool>(false);
  CancelSource owner;
  // The same owner goes to the work and to withTimeout, which cancels it when the limit passes.
  auto slow = probe(withTimeout(stoppableWork(owner.token(), stopped), 30s, "late", owner));
  time.advance(29s);
  EXPECT_FALSE(*stopped);
  time.advance(1s);
  ASSERT_TRUE(slow->done);
  EXPECT_EQ(errorText(slow->error), "TimeoutException: late");
  EXPECT_TRUE(*stopped);
  EXPECT_TRUE(owner.isCancelled());

  // Within the limit nothing is cancelled.
  CancelSource other;
  auto fine = probe(withTimeout(answerAfter(1s, 3), 30s, "late", other));
  time.advance(2s);
  EXPECT_EQ(fine->value, 3);
  EXPECT_FALSE(other.isCancelled());
  // Lets the stopped work's one-hour sleep run out before the test ends.
  time.advance(2h);
}

TEST(CancelToken, HooksRunOnceInOrderAndNestedSourcesFollowTheirParent) {
  CancelSource parent;
  CancelSource child(parent.token());
  QStringList seen;
  auto first = parent.token().onCancel([&] { seen << "parent-1"; });
  auto second = child.token().onCancel([&] { seen << "child"; });
  {
    // This handle is destroyed at the end of the block, so its hook never runs.
    auto dropped = parent.token().onCancel([&] { seen << "dropped"; });
  }
  auto third = parent.token().onCancel([&] { seen << "parent-3"; });
  EXPECT_FALSE(child.isCancelled());
  parent.cancel();
  // The second cancel is a no-op, because each hook runs only once.
  parent.cancel();
  // The child linked itself first.
  EXPECT_EQ(seen, (QStringList{"child", "parent-1", "parent-3"}));
  EXPECT_TRUE(child.isCancelled());
  // A hook on a cancelled token runs at once; a default token never cancels.
  auto late = child.token().onCancel([&] { seen << "late"; });
  EXPECT_EQ(seen.last(), "late");
  CancelToken none;
  EXPECT_FALSE(none.canBeCancelled());
  // A hook on a default token never runs, so seen stays at four entries.
  auto never = none.onCancel([&] { seen << "never"; });
  EXPECT_EQ(seen.size(), 4);
  // Cancelling a child leaves the parent alone.
  CancelSource root;
  CancelSource leaf(root.token());
  leaf.cancel();
  EXPECT_FALSE(root.isCancelled());
}
