/*
 * Bounds paid calls per user and route and per client address, using sliding windows of start
 * times held in memory. admit takes the shared state's lock, drops starts older than the window,
 * and checks the user's per-minute and concurrent bounds and then the address bounds. Only once
 * all of them pass does it record the call and return a lease whose end lowers the running count
 * through a weak pointer. prune walks the three route tables and then the address table in
 * batches, removing entries whose windows are empty.
 */
#include "paid_call_limiter.h"

#include <algorithm>

namespace orvel::proxy {

namespace {
constexpr auto kWindow = std::chrono::seconds(60);
constexpr auto kAccountWindow = std::chrono::hours(1);

void forget(std::deque<Clock::TimePoint> &recent, Clock::TimePoint now) {
  // A start ahead of the clock still counts: a clock set back opens no gap.
  while (!recent.empty() && now - recent.front() >= kWindow) recent.pop_front();
}

// Accounts not seen for a full hour stop counting toward the address's accounts-per-hour bound.
void forgetAccounts(std::unordered_map<std::string, Clock::TimePoint> &accounts, Clock::TimePoint now) {
  std::erase_if(accounts, [&](const auto &a) { return now - a.second >= kAccountWindow; });
}

// Rounds the wait up to whole seconds and never below 1; 0.2 s left, or a time already past, gives
// 1.
long long secondsUntil(Clock::TimePoint at, Clock::TimePoint now) {
  return std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(at - now).count());
}
} // namespace

PaidCallLimiter::PaidCallLimiter(const Clock &clock, const ProxyConfig &config)
    : _clock(clock), _limits{config.textCalls, config.imageCalls, config.falSubmits},
      _addressPerMinute(config.paidCallsPerAddressPerMinute), _accountsPerHour(config.paidAccountsPerAddressPerHour) {}

void PaidCallLimiter::checkAddress(AddressUsage &usage, const std::string &uid, Clock::TimePoint now) const {
  forget(usage.recent, now);
  // The start whose expiry frees a place is the one limit places back from the newest.
  if (usage.recent.size() >= _addressPerMinute)
    throw RateLimited::addressMinute(secondsUntil(usage.recent[usage.recent.size() - _addressPerMinute] + kWindow, now));
  forgetAccounts(usage.accounts, now);
  // An account that already started paid work from this address within the hour may go on; a new
  // one waits until the oldest account ages out.
  if (!usage.accounts.contains(uid) && usage.accounts.size() >= _accountsPerHour) {
    auto oldest = std::min_element(usage.accounts.begin(), usage.accounts.end(),
                                   [](const auto &a, const auto &b) { return a.second < b.second; });
    throw RateLimited::addressAccounts(secondsUntil(oldest->second + kAccountWindow, now));
  }
}

PaidLease PaidCallLimiter::admit(PaidRoute route, const std::string &uid, const std::string &client) {
  const auto index = static_cast<std::size_t>(route);
  const auto &limit = _limits[index];
  const auto now = _clock.now();
  std::lock_guard lock(_state->mutex);
  auto &users = _state->usage[index];
  // operator[] creates an empty entry for a new user; if a bound throws below, that entry stays
  // until prune removes it.
  Usage &usage = users[uid];
  forget(usage.recent, now);
  // With perMinute 3 and starts at 10, 20 and 30 s, the 10 s start leaves the window at 70 s, so a
  // call at 50 s is told to retry in 20 s.
  if (usage.recent.size() >= limit.perMinute)
    throw RateLimited::userMinute(route, secondsUntil(usage.recent[usage.recent.size() - limit.perMinute] + kWindow, now));
  if (usage.running >= limit.concurrent) throw RateLimited::userAtOnce(route);
  AddressUsage *address = nullptr;
  if (!client.empty()) {
    address = &_state->addresses[client];
    checkAddress(*address, uid, now);
  }
  // Counted only once every bound has let it through.
  usage.recent.push_back(now);
  ++usage.running;
  if (address) {
    address->recent.push_back(now);
    address->accounts[uid] = now;
  }
  // The weak pointer lets a lease outlive the limiter; once the state is gone, its release does
  // nothing.
  return PaidLease([state = std::weak_ptr<State>(_state), route, uid] {
    if (auto s = state.lock()) s->release(route, uid);
  });
}

void PaidCallLimiter::State::release(PaidRoute route, const std::string &uid) {
  std::lock_guard lock(mutex);
  auto &users = usage[static_cast<std::size_t>(route)];
  auto it = users.find(uid);
  // A missing entry or a zero count is left as it is.
  if (it != users.end() && it->second.running > 0) --it->second.running;
}

SweepStep PaidCallLimiter::prune(std::size_t batch) {
  const auto now = _clock.now();
  std::lock_guard lock(_state->mutex);
  auto &table = _state->sweeping;
  SweepStep step;
  // Tables 0 to 2 are the routes' user maps and 3 is the address map, which is why sweeps holds
  // one cursor more than usage.
  if (table < _state->usage.size()) {
    step = _state->sweeps[table].step(_state->usage[table], batch, [&](Usage &u) {
      forget(u.recent, now);
      return u.recent.empty() && u.running == 0;
    });
  } else {
    step = _state->sweeps[table].step(_state->addresses, batch, [&](AddressUsage &a) {
      forget(a.recent, now);
      forgetAccounts(a.accounts, now);
      return a.recent.empty() && a.accounts.empty();
    });
  }
  if (!step.passEnded) return step;
  // Moves on to the next table only after the current table's sweep finishes its pass.
  table = (table + 1) % _state->sweeps.size();
  // The pass ends with the last table.
  step.passEnded = table == 0;
  return step;
}

std::size_t PaidCallLimiter::entries() const {
  std::lock_guard lock(_state->mutex);
  std::size_t n = _state->addresses.size();
  for (const auto &users : _state->usage) n += users.size();
  return n;
}

} // namespace orvel::proxy
