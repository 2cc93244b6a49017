/*
 * SendLimit works out from one key's send times how long one more send must wait: at most
 * kMaxSends within the hour, and otherwise a wait after the last send that doubles from
 * kFirstWait. SendLimiter keeps each key's times in a map behind one mutex. claim and wait both go
 * through waitLocked, which also drops expired times as it reads them. claim counts a send under
 * every key and cap only when the longest wait is zero, and prune passes the map to the
 * incremental sweep one batch at a time.
 */
#include "send_limit.h"

#include <algorithm>

namespace orvel::proxy {

std::vector<long long> SendLimit::recent(std::vector<long long> times, long long now) {
  // A time ahead of the clock still counts: a clock set back opens no gap.
  std::erase_if(times, [now](long long t) { return now - t >= kWindow; });
  std::sort(times.begin(), times.end());
  return times;
}

long long SendLimit::wait(const std::vector<long long> &recent, long long now) {
  const auto n = static_cast<long long>(recent.size());
  if (n == 0) return 0;
  // With fewer than kMaxSends sends, the wait after the newest one doubles with each send, so 3
  // sends allow the next at the newest plus 60 << 2 = 240 seconds.
  long long allowedAt;
  // At kMaxSends or more, the next send waits until the kMaxSends-th newest send leaves the
  // window: with 6 sends, that is recent[1] + 3600.
  if (n >= kMaxSends) allowedAt = recent[static_cast<std::size_t>(n - kMaxSends)] + kWindow;
  else allowedAt = recent.back() + (kFirstWait << (n - 1));
  return std::max(0LL, allowedAt - now);
}

std::string tryAgainMessage(long long waitSeconds) {
  // Rounds up to whole minutes, with 1 as the least: 61 seconds gives 2 minutes, and 0 gives 1.
  const long long minutes = std::max(1LL, (waitSeconds + 59) / 60);
  return "Too many requests. Try again in " + std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes.");
}

long long SendLimiter::waitLocked(const std::vector<std::string> &keys, const std::vector<SendCap> &caps, long long now) {
  long long longest = 0;
  for (const auto &key : keys) {
    auto it = _sends.find(key);
    if (it == _sends.end()) continue;
    // The trimmed times are stored back, so expired sends leave the map even when only wait is
    // called.
    it->second = SendLimit::recent(std::move(it->second), now);
    longest = std::max(longest, SendLimit::wait(it->second, now));
  }
  for (const auto &cap : caps) {
    auto it = _sends.find(cap.key);
    if (it == _sends.end()) continue;
    auto &times = it->second;
    std::erase_if(times, [&](long long t) { return now - t >= cap.window; });
    std::sort(times.begin(), times.end());
    const auto n = static_cast<long long>(times.size());
    // A max of zero or less counts as 1. With max 3 and 4 times, the wait lasts until times[1]
    // leaves cap.window.
    if (n >= std::max(1, cap.max))
      longest = std::max(longest, times[static_cast<std::size_t>(n - std::max(1, cap.max))] + cap.window - now);
  }
  return longest;
}

long long SendLimiter::wait(const std::vector<std::string> &keys, const std::vector<SendCap> &caps, long long now) {
  std::lock_guard lock(_mutex);
  return waitLocked(keys, caps, now);
}

long long SendLimiter::claim(const std::vector<std::string> &keys, const std::vector<SendCap> &caps, long long now) {
  std::lock_guard lock(_mutex);
  if (const long long longest = waitLocked(keys, caps, now); longest > 0) return longest;
  // Times are recorded only after every key and cap allowed the send, all under the same lock as
  // the check, so two claims on the same key cannot both pass on one count.
  for (const auto &key : keys) _sends[key].push_back(now);
  for (const auto &cap : caps) _sends[cap.key].push_back(now);
  return 0;
}

SweepStep SendLimiter::prune(std::size_t batch, long long now) {
  std::lock_guard lock(_mutex);
  // No cap's window is longer than SendLimit's.
  return _sweep.step(_sends, batch, [now](const std::vector<long long> &times) {
    return std::all_of(times.begin(), times.end(), [now](long long t) { return now - t >= SendLimit::kWindow; });
  });
}

std::size_t SendLimiter::entries() const {
  std::lock_guard lock(_mutex);
  return _sends.size();
}

} // namespace orvel::proxy
