#pragma once
// Runs account operations that wait on both real sockets and virtual time:
// the event loop is pumped for the network, and virtual time moves on only
// to timers due within a second (the store's read retries), never to the
// much longer limits of the HTTP client.
#include "core/errors.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace orvel::test {

inline bool drive(VirtualTime &time, const std::function<bool()> &done, int realMs = 20000) {
  return driveShortTimers(time, done, realMs);
}

// Runs the task to its end and hands back its value; a failure is thrown.
template <class T> T run(VirtualTime &time, QCoro::Task<T> task) {
  auto p = probe(std::move(task));
  if (!drive(time, [&]() { return p->done; })) throw std::runtime_error("task did not finish");
  if (p->error) std::rethrow_exception(p->error);
  return std::move(*p->value);
}

inline void run(VirtualTime &time, QCoro::Task<void> task) {
  auto p = probe(std::move(task));
  if (!drive(time, [&]() { return p->done; })) throw std::runtime_error("task did not finish");
  if (p->error) std::rethrow_exception(p->error);
}

// The text form of what the task failed with ("" when it succeeded).
template <class Task> QString failureOf(VirtualTime &time, Task task) {
  try {
    run(time, std::move(task));
  } catch (...) {
    return errorText(std::current_exception());
  }
  return {};
}

} // namespace orvel::test
