#include "core/parallel_for.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace orvel {

namespace {

struct Shared {
  explicit Shared(qsizetype count, const std::function<void(qsizetype)> &body) : count(count), body(body) {}

  void work() {
    for (qsizetype i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        body(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = std::current_exception();
      }
    }
  }

  const qsizetype count;
  const std::function<void(qsizetype)> &body;
  std::atomic<qsizetype> next{0};
  QSemaphore finished;
  std::mutex failureLock;
  std::exception_ptr failure;
};

} // namespace

void parallelFor(QThreadPool *pool, qsizetype count, const std::function<void(qsizetype)> &body) {
  if (count <= 0) return;
  if (!pool) pool = QThreadPool::globalInstance();
  // A helper may still be inside release() when the caller wakes: the state
  // lives as long as its last user. body is only called before release().
  const auto shared = std::make_shared<Shared>(count, body);
  const qsizetype wanted = std::min<qsizetype>(count - 1, pool->maxThreadCount());
  qsizetype helpers = 0;
  for (; helpers < wanted; ++helpers) {
    const bool started = pool->tryStart([shared]() {
      shared->work();
      shared->finished.release();
    });
    if (!started) break;
  }
  shared->work();
  shared->finished.acquire(int(helpers));
  if (shared->failure) std::rethrow_exception(shared->failure);
}

} // namespace orvel
