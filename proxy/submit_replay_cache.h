// Remembers each user's fal submissions by "X-Request-Id" for a while, so a
// retried submission gets the first answer instead of starting a second paid
// job. Per instance; a retry that arrives while the first is still running
// waits for it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "clock.h"
#include "net.h"
#include "one_shot_event.h"

namespace orvel::proxy {

struct StoredAnswer {
  unsigned status = 200;
  std::string contentType;
  std::string body;
};

class SubmitReplayCache {
public:
  SubmitReplayCache(const Clock &clock, std::chrono::seconds window, std::size_t maxEntries = 200000)
      : _clock(clock), _window(window), _maxEntries(maxEntries) {}

  struct Claim {
    std::optional<StoredAnswer> answer;  // set: replay this
    bool owner = false;                  // true: submit, then call finish()
  };
  Task<Claim> claim(const std::string &key);
  // Wakes the retries that wait; `keep` stores the answer for the window.
  void finish(const std::string &key, const StoredAnswer &answer, bool keep);

  std::size_t size() const;

private:
  struct Slot {
    OneShotEvent done;
    StoredAnswer answer;
    bool complete = false;
    Clock::TimePoint expiresAt = Clock::TimePoint::max();
  };
  void prune(Clock::TimePoint now);

  const Clock &_clock;
  std::chrono::seconds _window;
  std::size_t _maxEntries;
  mutable std::mutex _mutex;
  std::unordered_map<std::string, std::shared_ptr<Slot>> _slots;
  std::deque<std::pair<Clock::TimePoint, std::string>> _expiry;  // in finishing order
};

}  // namespace orvel::proxy
