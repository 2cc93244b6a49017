// Remembers each user's fal submissions by "X-Request-Id" for a while, so a
// retried submission gets the first answer instead of starting a second paid
// job. In this instance's memory (SharedPaidWork keeps the same in the
// shared store); a retry that arrives while the first is still running
// waits for it. Each user holds at most `perUser` entries: past that, their
// own oldest finished ones make room, so no user can push out another's.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "clock.h"
#include "incremental_sweep.h"
#include "net.h"
#include "one_shot_event.h"
#include "paid_lease.h"
#include "stored_answer.h"

namespace orvel::proxy {

class SubmitReplayCache {
public:
  SubmitReplayCache(const Clock &clock, std::chrono::seconds window, std::size_t maxEntries = 200000, std::size_t perUser = 200)
      : _clock(clock), _window(window), _maxEntries(maxEntries), _perUser(perUser) {}

  struct Claim {
    std::optional<StoredAnswer> answer; // set: replay this
    bool owner = false;                 // true: submit, then call finish()
    PaidLease lease;                    // from `admit`, when not a replay
  };
  // `key` names one submission of `uid` (and includes the user). When the
  // caller is to submit, `admit` counts it under the same lock: a retry
  // decided to submit is always counted, and one refused claims nothing.
  Task<Claim> claim(const std::string &uid, const std::string &key, const std::function<PaidLease()> &admit);
  // Wakes the retries that wait; `keep` stores the answer for the window.
  void finish(const std::string &key, const StoredAnswer &answer, bool keep);

  // Forgets up to `batch` entries whose window has ended, oldest first.
  SweepStep prune(std::size_t batch);

  std::size_t size() const;
  // Entries, shares and expiry marks held (for the memory figures and tests).
  std::size_t entries() const;

private:
  struct Slot {
    OneShotEvent done;
    StoredAnswer answer;
    bool complete = false;
    Clock::TimePoint expiresAt = Clock::TimePoint::max();
  };
  // A user's entries, oldest first; finished ones are dropped from the front.
  struct Share {
    std::deque<std::string> keys;
  };
  // Drops up to `batch` expiry marks that are due, erasing their entries.
  SweepStep dropExpired(Clock::TimePoint now, std::size_t batch);
  void erase(const std::string &key);
  // Makes room for one more entry of `uid`; false when every entry it holds
  // is still in progress.
  bool makeRoom(Share &share);

  const Clock &_clock;
  std::chrono::seconds _window;
  std::size_t _maxEntries;
  std::size_t _perUser;
  mutable std::mutex _mutex;
  std::unordered_map<std::string, std::shared_ptr<Slot>> _slots;
  std::unordered_map<std::string, std::string> _owners; // key -> uid
  std::unordered_map<std::string, Share> _shares;
  std::deque<std::pair<Clock::TimePoint, std::string>> _expiry; // in finishing order
};

} // namespace orvel::proxy
