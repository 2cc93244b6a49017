#pragma once
// Every wait of the application goes through the installed Timers: the real
// ones run on the Qt event loop, the virtual ones (tests) advance on request.
#include "core/clock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace orvel {

class Timers {
public:
  using TimerId = quint64;

  virtual ~Timers() = default;

  // Calls callback once, from the event loop, after delay. Never inline.
  virtual TimerId start(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // Cancelling an unknown or fired timer does nothing.
  virtual void cancel(TimerId id) = 0;
  virtual const Clock &clock() const = 0;

  // The process-wide front that the record time stamps read (DateTime::now,
  // currentClock); everything else is handed its timers by its owner.
  static Timers &current();
  // Installs timers for the whole process; nullptr restores the real ones.
  static void install(Timers *timers);
};

class RealTimers final : public Timers {
public:
  RealTimers();
  ~RealTimers() override;
  TimerId start(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  const Clock &clock() const override { return _clock; }

private:
  struct Impl;
  Impl *_impl;
  SystemClock _clock;
};

// The timers an owner was given, or the installed ones when it was given none.
inline Timers &timersOr(Timers *timers) { return timers ? *timers : Timers::current(); }

// Suspends the calling coroutine for delay on the given timers (an owner's
// own, virtual in its tests), or on the installed ones.
QCoro::Task<void> sleepFor(Timers &timers, std::chrono::milliseconds delay);
QCoro::Task<void> sleepFor(std::chrono::milliseconds delay);

} // namespace orvel
