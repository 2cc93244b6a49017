#pragma once
// Every wait and clock of the application goes through Timers: the real ones
// run on the Qt event loop, the virtual ones (tests) advance on request.
//
// Owners are handed their timers. The entry function makes one RealTimers
// and gives it to the composition root (AppServicesConfig::timers; a root
// built without one makes its own) and to the quit handler, which outlives
// the root. The root hands it on: to the HTTP clients
// (HttpClient::Options::timers), Firebase (each Config::timers), the crash
// client, the catalogues, the queue, every AI service
// (ServiceFactoryContext::fal.timers, which the factory passes to
// ApiServiceBase::setTimers), the application state and its parts
// (AppStateDependencies::timers) and the screens' models; the media views
// that QML makes read them from their engine (mediaTimers). So a time-out is
// withTimeout(timers, ...), withInactivityTimeout(timers, ...) or
// sleepFor(timers, d) on the owner's timers.
//
// An empty timers member means the installed ones (timersOr): what objects
// built outside the root (tests, previews) run on. The one process-wide
// front is current(), behind currentClock(): the record time stamps read it
// (DateTime::now, Conversation ids and times), since plain records are not
// handed timers, and so do the store's static read retries
// (EnhancedSecureStorage). Tests install virtual timers
// (tests/support/virtual_time.h), hand the same instance to what they build
// and advance it, so a 900 s limit is tested in milliseconds.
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
