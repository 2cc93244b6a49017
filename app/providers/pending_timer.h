#pragma once
// One timer that may be pending: started, cancelled or fired, and known
// while it waits. Its callback runs only while the context object lives.
#include <QObject>

#include <chrono>
#include <functional>

namespace orvel {

class Timers;

class PendingTimer {
public:
  // Runs on timers, which outlive it.
  explicit PendingTimer(Timers &timers) : _timers(timers) {}

  // Starts the timer, in place of one still pending.
  void start(std::chrono::milliseconds delay, QObject *context, std::function<void()> fire);
  // True when one was pending.
  bool cancel();
  bool isPending() const { return _id != 0; }

private:
  Timers &_timers;
  quint64 _id = 0;
};

} // namespace orvel
