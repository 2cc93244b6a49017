#pragma once
#include "core/timers.h"

#include <chrono>
#include <functional>

namespace orvel {

// The one time limit an exchange runs under at a time (to connect, then
// between pieces of the answer): starting one replaces the last, and going
// out of scope cancels it. The callback runs from the event loop, once.
class ExchangeLimit {
public:
  // timers: the owner's own, or none for the installed ones.
  explicit ExchangeLimit(Timers *timers) : _given(timers) {}
  ~ExchangeLimit() { stop(); }
  ExchangeLimit(const ExchangeLimit &) = delete;
  ExchangeLimit &operator=(const ExchangeLimit &) = delete;

  // A limit of zero or less sets none.
  void start(std::chrono::milliseconds limit, std::function<void()> onExpiry);
  void stop();

private:
  Timers *_given;
  Timers::TimerId _id = 0;
};

} // namespace orvel
