/*
 * Keeps, per user key and per client key, the start times of recent account calls, and refuses a
 * call with RateLimited when either key already holds its bound's number of starts inside the
 * 60-second window. admit checks both keys under one lock before recording in either, so a refused
 * call changes neither list. prune hands the map to the incremental sweep, which erases keys that
 * are empty or whose newest start has left the window.
 */
#include "account_call_limiter.h"

#include <algorithm>

#include "paid_call_limiter.h"

namespace orvel::proxy {

// Drops starts a full window old; then the oldest of the last `limit` starts decides, and the wait
// ends when it leaves the window. With limit 3, starts at 10s, 20s and 30s, and now at 50s, freeAt
// is 10s + 60s = 70s, so the wait is 20 seconds. A part of a second rounds up, and any wait is at
// least 1.
long long AccountCallLimiter::wait(std::vector<Clock::TimePoint> &calls, unsigned limit, Clock::TimePoint now) const {
  // A start ahead of the clock still counts: a clock set back opens no gap.
  std::erase_if(calls, [&](Clock::TimePoint t) { return now - t >= kWindow; });
  if (calls.size() < limit) return 0;
  const auto freeAt = calls[calls.size() - limit] + kWindow;
  return std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(freeAt - now).count());
}

void AccountCallLimiter::admit(const std::string &uid, const std::string &client) {
  const auto now = _clock.now();
  // The different prefixes keep a uid and a client address from ever naming the same key.
  const std::string userKey = "user\n" + uid;
  // An unknown client gives an empty key, which skips both the per-client check and the per-client
  // record.
  const std::string clientKey = client.empty() ? std::string() : "client\n" + client;
  std::lock_guard lock(_mutex);
  long long longest = 0;
  // A key with no entry has nothing to wait for; find creates no entry for a call that may yet be
  // refused.
  if (auto it = _calls.find(userKey); it != _calls.end()) longest = wait(it->second, _perUser, now);
  if (!clientKey.empty())
    if (auto it = _calls.find(clientKey); it != _calls.end()) longest = std::max(longest, wait(it->second, _perClient, now));
  if (longest > 0)
    throw RateLimited(longest, "too many account requests; try again in " + std::to_string(longest) +
                                   (longest == 1 ? " second" : " seconds"));
  // Only the last `limit` starts can ever decide a wait.
  auto record = [&](const std::string &key, unsigned limit) {
    auto &calls = _calls[key];
    calls.push_back(now);
    // Trimming keeps each list at most `limit` long.
    if (calls.size() > limit) calls.erase(calls.begin(), calls.end() - limit);
  };
  record(userKey, _perUser);
  if (!clientKey.empty()) record(clientKey, _perClient);
}

SweepStep AccountCallLimiter::prune(std::size_t batch) {
  const auto now = _clock.now();
  std::lock_guard lock(_mutex);
  return _sweep.step(_calls, batch,
                     [&](const std::vector<Clock::TimePoint> &calls) { return calls.empty() || now - calls.back() >= kWindow; });
}

std::size_t AccountCallLimiter::entries() const {
  std::lock_guard lock(_mutex);
  return _calls.size();
}

} // namespace orvel::proxy
