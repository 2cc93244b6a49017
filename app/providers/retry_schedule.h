#pragma once
// The retries of a read that failed: the next one 2, 5, 15, 30 and then
// every 60 seconds after the last, until a read succeeds (reset()).
#include "providers/pending_timer.h"

namespace orvel {

class RetrySchedule {
public:
  explicit RetrySchedule(Timers &timers) : _timer(timers) {}

  // Starts the timer for the next retry unless one is pending.
  void schedule(QObject *context, std::function<void()> again);
  bool cancel() { return _timer.cancel(); }
  void reset() { _retries = 0; }

private:
  PendingTimer _timer;
  int _retries = 0;
};

} // namespace orvel
