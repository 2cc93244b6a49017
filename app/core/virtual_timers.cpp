/*
 * Keeps pending callbacks in a map ordered by due time in microseconds and then id, and fires them
 * only when advance moves the virtual clock past them. Before each firing the clock steps to that
 * timer's due time, so a callback reads the time it was due.
 */
#include "core/virtual_timers.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace orvel {

Timers::TimerId VirtualTimers::start(std::chrono::milliseconds delay, std::function<void()> callback) {
  const TimerId id = _nextId++;
  // Milliseconds become microseconds to match the clock: 250 ms started at 1000 µs is due at
  // 251000.
  const qint64 due = _clock.elapsed() + std::max<qint64>(0, delay.count()) * 1000;
  _timers.emplace(std::make_pair(due, id), Entry{std::move(callback)});
  return id;
}

void VirtualTimers::cancel(TimerId id) {
  for (auto it = _timers.begin(); it != _timers.end(); ++it) {
    if (it->first.second == id) {
      _timers.erase(it);
      return;
    }
  }
}

qint64 VirtualTimers::nextDueInMillis() const {
  if (_timers.empty()) return -1;
  return (_timers.begin()->first.first - _clock.elapsed()) / 1000;
}

void VirtualTimers::pumpEvents() {
  // Queued deliveries may queue further work; a few rounds let chains settle.
  for (int round = 0; round < 8; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

void VirtualTimers::advance(std::chrono::milliseconds by) {
  const qint64 target = _clock.elapsed() + by.count() * 1000;
  pumpEvents();
  while (!_timers.empty() && _timers.begin()->first.first <= target) {
    // The node leaves the map before its callback runs, so timers that the callback starts or
    // cancels do not touch it.
    auto node = _timers.extract(_timers.begin());
    _clock.step(node.key().first - _clock.elapsed());
    node.mapped().callback();
    pumpEvents();
  }
  _clock.step(target - _clock.elapsed());
  pumpEvents();
}

} // namespace orvel
