#include "paid_call_limiter.h"

#include <algorithm>

namespace orvel::proxy {

namespace {
constexpr auto kWindow = std::chrono::seconds(60);

const char *routeName(PaidRoute route) {
  switch (route) {
    case PaidRoute::text: return "chat requests";
    case PaidRoute::image: return "image requests";
    case PaidRoute::falSubmit: return "generations";
  }
  return "requests";
}

void forget(std::vector<Clock::TimePoint> &recent, Clock::TimePoint now) {
  // A start ahead of the clock still counts: a clock set back opens no gap.
  std::erase_if(recent, [&](Clock::TimePoint t) { return now - t >= kWindow; });
}
}  // namespace

RateLimited::RateLimited(long long retryAfterSeconds, const std::string &why)
    : ProxyError(429, "rate_limited", "rate_limited: " + why), _retryAfter(retryAfterSeconds) {}

PaidCallLimiter::PaidCallLimiter(const Clock &clock, const ProxyConfig &config)
    : _clock(clock), _limits{config.textCalls, config.imageCalls, config.falSubmits} {}

PaidCallLimiter::Lease &PaidCallLimiter::Lease::operator=(Lease &&other) noexcept {
  if (this != &other) {
    release();
    _state = std::exchange(other._state, {});
    _route = other._route;
    _uid = std::move(other._uid);
  }
  return *this;
}

void PaidCallLimiter::Lease::release() {
  if (auto state = std::exchange(_state, {}).lock()) state->release(_route, _uid);
}

PaidCallLimiter::Lease PaidCallLimiter::admit(PaidRoute route, const std::string &uid) {
  const auto index = static_cast<std::size_t>(route);
  const auto &limit = _limits[index];
  const auto now = _clock.now();
  std::lock_guard lock(_state->mutex);
  auto &users = _state->usage[index];
  Usage &usage = users[uid];
  forget(usage.recent, now);
  if (usage.recent.size() >= limit.perMinute) {
    const auto freeAt = usage.recent[usage.recent.size() - limit.perMinute] + kWindow;
    const long long wait =
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(freeAt - now).count());
    throw RateLimited(wait, std::string("too many ") + routeName(route) + "; try again in " +
                                std::to_string(wait) + (wait == 1 ? " second" : " seconds"));
  }
  if (usage.running >= limit.concurrent)
    throw RateLimited(kBusyRetryAfter, std::string("too many ") + routeName(route) +
                                           " at once; wait for one to finish");
  usage.recent.push_back(now);
  ++usage.running;
  Lease lease;
  lease._state = _state;
  lease._route = route;
  lease._uid = uid;
  return lease;
}

void PaidCallLimiter::State::release(PaidRoute route, const std::string &uid) {
  std::lock_guard lock(mutex);
  auto &users = usage[static_cast<std::size_t>(route)];
  auto it = users.find(uid);
  if (it != users.end() && it->second.running > 0) --it->second.running;
}

SweepStep PaidCallLimiter::prune(PaidRoute route, std::size_t batch) {
  const auto index = static_cast<std::size_t>(route);
  const auto now = _clock.now();
  std::lock_guard lock(_state->mutex);
  return _state->sweeps[index].step(_state->usage[index], batch, [now](Usage &usage) {
    forget(usage.recent, now);
    return usage.recent.empty() && usage.running == 0;
  });
}

std::size_t PaidCallLimiter::entries() const {
  std::lock_guard lock(_state->mutex);
  std::size_t n = 0;
  for (const auto &users : _state->usage) n += users.size();
  return n;
}

}  // namespace orvel::proxy
