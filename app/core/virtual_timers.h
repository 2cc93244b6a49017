#pragma once
// Virtual time: timers fire only when a test advances the clock, in due
// order, with the event loop pumped after each so queued work settles.
#include "core/timers.h"

#include <map>
#include <utility>

namespace orvel {

class VirtualClock final : public Clock {
public:
  qint64 wallMicros() const override { return _wallStart + _elapsed; }
  qint64 monotonicMicros() const override { return _elapsed; }
  void setWallStart(qint64 micros) { _wallStart = micros; }
  void step(qint64 micros) { _elapsed += micros; }
  qint64 elapsed() const { return _elapsed; }

private:
  qint64 _wallStart = 1'750'000'000'000'000; // a fixed day, so tests repeat
  qint64 _elapsed = 0;
};

class VirtualTimers final : public Timers {
public:
  TimerId start(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void cancel(TimerId id) override;
  const Clock &clock() const override { return _clock; }
  VirtualClock &virtualClock() { return _clock; }

  // Moves time forward, firing every timer that falls due on the way.
  void advance(std::chrono::milliseconds by);
  // Fires the timers due now (delay 0) without moving time.
  void flush() { advance(std::chrono::milliseconds(0)); }
  std::size_t pendingTimers() const { return _timers.size(); }
  // Delay until the earliest pending timer, or -1 when none.
  qint64 nextDueInMillis() const;

  static void pumpEvents();

private:
  struct Entry {
    std::function<void()> callback;
  };
  VirtualClock _clock;
  TimerId _nextId = 1;
  // Keyed by (due time, id): ties fire in the order they were started.
  std::map<std::pair<qint64, TimerId>, Entry> _timers;
};

} // namespace orvel
