#pragma once
// Running coroutines and the event loop from tests.
#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>
#include <stdexcept>

namespace orvel::test {

// Pumps the real event loop until pred holds or realMs pass; the result says
// which. Real time is only a safety net here, never the thing under test.
inline bool waitUntil(const std::function<bool()> &pred, int realMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > realMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

inline void pumpEvents(int rounds = 8) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// Starts a task and keeps its result for inspection without blocking.
template <class T> struct TaskProbe {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};

template <class T> std::shared_ptr<TaskProbe<T>> probe(QCoro::Task<T> task) {
  auto p = std::make_shared<TaskProbe<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<TaskProbe<T>> p) -> QCoro::Task<void> {
    try {
      p->value.emplace(co_await std::move(t));
    } catch (...) {
      p->error = std::current_exception();
    }
    p->done = true;
  }(std::move(task), p);
  return p;
}

struct VoidProbe {
  bool done = false;
  std::exception_ptr error;
};

inline std::shared_ptr<VoidProbe> probe(QCoro::Task<void> task) {
  auto p = std::make_shared<VoidProbe>();
  [](QCoro::Task<void> t, std::shared_ptr<VoidProbe> p) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      p->error = std::current_exception();
    }
    p->done = true;
  }(std::move(task), p);
  return p;
}

// Runs a task to its end on the event loop and returns its probe (done
// stays false if realMs pass first). Unlike QCoro::waitFor of QCoro 0.8,
// which never returns when the task throws, a failure lands in ->error.
template <class T> auto settle(QCoro::Task<T> task, int realMs = 10000) {
  auto p = probe(std::move(task));
  waitUntil([&p]() { return p->done; }, realMs);
  return p;
}

// Runs a task to its end on the real event loop and gives its value, or
// throws its failure; a task still running after realMs (a safety net only)
// throws std::runtime_error(stalled). A test that awaits this way fails with
// that message instead of hanging until ctest's time-out.
inline constexpr const char *kStillRunning = "the task was still running";

template <class T> T awaitValue(QCoro::Task<T> task, int realMs = 10000, const char *stalled = kStillRunning) {
  auto p = probe(std::move(task));
  if (!waitUntil([&] { return p->done; }, realMs)) throw std::runtime_error(stalled);
  if (p->error) std::rethrow_exception(p->error);
  return std::move(*p->value);
}

inline void awaitValue(QCoro::Task<void> task, int realMs = 10000, const char *stalled = kStillRunning) {
  auto p = probe(std::move(task));
  if (!waitUntil([&] { return p->done; }, realMs)) throw std::runtime_error(stalled);
  if (p->error) std::rethrow_exception(p->error);
}

} // namespace orvel::test
