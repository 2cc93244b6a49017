/*
 * Runs callbacks after a delay on Qt single-shot timers. Each start keeps its QTimer in a map
 * under a fresh id; firing or cancel removes the entry and schedules the QTimer's deletion, so a
 * repeated cancel does nothing. sleepFor resumes a suspended coroutine from such a timer.
 */
#include "core/timers.h"

#include <QCoreApplication>
#include <QTimer>

#include <unordered_map>

namespace orvel {

namespace {
Timers *g_installed = nullptr;

RealTimers &realTimers() {
  static RealTimers timers;
  return timers;
}
} // namespace

Timers &Timers::current() { return g_installed ? *g_installed : realTimers(); }

void Timers::install(Timers *timers) { g_installed = timers; }

struct RealTimers::Impl {
  TimerId nextId = 1;
  std::unordered_map<TimerId, QTimer *> timers;
};

RealTimers::RealTimers() : _impl(new Impl) {}

RealTimers::~RealTimers() {
  for (auto &[id, timer] : _impl->timers) delete timer;
  delete _impl;
}

Timers::TimerId RealTimers::start(std::chrono::milliseconds delay, std::function<void()> callback) {
  const TimerId id = _impl->nextId++;
  auto *timer = new QTimer;
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, callback = std::move(callback)]() {
    // Erasing the entry before the callback runs makes a cancel of this id from inside the
    // callback a no-op.
    auto it = _impl->timers.find(id);
    if (it == _impl->timers.end()) return;
    QTimer *fired = it->second;
    _impl->timers.erase(it);
    // deleteLater, since this runs inside the timer's own signal.
    fired->deleteLater();
    callback();
  });
  _impl->timers.emplace(id, timer);
  // Negative delays clamp to zero: the callback still comes from the event loop, never inline.
  timer->start(std::max<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0)));
  return id;
}

void RealTimers::cancel(TimerId id) {
  auto it = _impl->timers.find(id);
  if (it == _impl->timers.end()) return;
  it->second->stop();
  it->second->deleteLater();
  _impl->timers.erase(it);
}

namespace {
struct SleepAwaiter {
  Timers &timers;
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    // The id is dropped, so a sleep cannot be cancelled.
    timers.start(delay, [handle]() { handle.resume(); });
  }
  void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<void> sleepFor(Timers &timers, std::chrono::milliseconds delay) { co_await SleepAwaiter{timers, delay}; }

QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) { return sleepFor(Timers::current(), delay); }

} // namespace orvel
