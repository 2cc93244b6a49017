// Fan-out that never waits for queued work: every index runs once, failures
// come back to the caller, and a task of a pool that fans out over that same
// pool finishes however few threads the pool has.
#include "core/parallel_for.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace orvel;

namespace {

// Waits for a future of a test's own, never on the pool under test.
template <class T> bool finishesWithin(QFuture<T> &future, int ms) {
  QDeadlineTimer deadline(ms);
  while (!future.isFinished() && !deadline.hasExpired()) QThread::msleep(5);
  return future.isFinished();
}

} // namespace

TEST(ParallelForTest, RunsEveryIndexOnceWhateverThePoolSize) {
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (const qsizetype count : {0, 1, 7, 1000}) {
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
      parallelFor(&pool, count, [&seen](qsizetype i) { seen[std::size_t(i)].fetch_add(1); });
      for (qsizetype i = 0; i < count; ++i) ASSERT_EQ(seen[std::size_t(i)].load(), 1) << "index " << i << " of " << count;
    }
  }
}

// The shape that hung saves on two-core machines: the encode task holds the
// pool's only thread and fans out over the same pool.
TEST(ParallelForTest, ATaskOfAFullPoolFansOutOverItsOwnPool) {
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    QFuture<qsizetype> outer = QtConcurrent::run(&pool, [&pool, threads]() {
      std::atomic<qsizetype> sum = 0;
      // Every thread of the pool busy with a task that fans out.
      std::vector<QFuture<void>> others;
      for (int t = 1; t < threads; ++t)
        others.push_back(
            QtConcurrent::run(&pool, [&pool]() { parallelFor(&pool, 100, [](qsizetype) { QThread::usleep(50); }); }));
      parallelFor(&pool, 200, [&sum](qsizetype i) { sum += i; });
      for (QFuture<void> &o : others)
        while (!o.isFinished()) QThread::msleep(1); // running, never queued behind us
      return sum.load();
    });
    ASSERT_TRUE(finishesWithin(outer, 60000)) << "the fan-out waited for its own pool";
    EXPECT_EQ(outer.result(), 199 * 200 / 2);
  }
}

TEST(ParallelForTest, TheFirstFailureReachesTheCallerAfterTheRestRan) {
  QThreadPool pool;
  pool.setMaxThreadCount(4);
  std::atomic<int> ran = 0;
  EXPECT_THROW(parallelFor(&pool, 50,
                           [&ran](qsizetype i) {
                             ++ran;
                             if (i % 10 == 3) throw std::runtime_error("piece failed");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 50);
}
