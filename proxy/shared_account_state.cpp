/*
 * SharedAccountState keeps the account limits in the shared store under the "orvel:account:"
 * prefix. Each operation is one Lua script run through _store.eval, so its reads and writes happen
 * in one step. claimSend checks the wrong-code bound, the two SendLimit keys and the caps against
 * the store's own clock, and counts a send under all of them only when nothing has to wait. The
 * check guard is a SET NX with a time-out that only its token can free, wrong codes are one
 * expiring counter, and deletion marks are keys with a lifetime.
 */
#include "shared_account_state.h"

#include <openssl/rand.h>

namespace orvel::proxy {

namespace {

const std::string kPrefix = "orvel:account:";

// This key is the wrong-code counter shared by claimSend, claimComparison and clearComparisons.
std::string attemptsKey(const std::string &uid) { return kPrefix + "wrong-codes:" + uid; }

// KEYS: the user's wrong codes, then the two SendLimit keys (user, address),
// then the caps; ARGV: the bound of wrong codes, a member id (empty: count
// nothing), then each cap's maximum and window in seconds. Times are the
// store's, so every instance reads the same clock. Returns the seconds to
// wait, 0 when counted.
const StoreScript kClaimSend(R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) + tonumber(t[2]) / 1000000
local longest = 0
local wrong = tonumber(redis.call('GET', KEYS[1]) or '0')
if wrong >= tonumber(ARGV[1]) then longest = math.max(1, redis.call('TTL', KEYS[1])) end
local function window(i)
  if i <= 3 then return 3600 end
  return tonumber(ARGV[2 * (i - 4) + 4])
end
for i = 2, 3 do
  redis.call('ZREMRANGEBYSCORE', KEYS[i], '-inf', now - 3600)
  local n = redis.call('ZCARD', KEYS[i])
  if n > 0 then
    local allowed
    if n >= 5 then
      allowed = tonumber(redis.call('ZRANGE', KEYS[i], n - 5, n - 5, 'WITHSCORES')[2]) + 3600
    else
      allowed = tonumber(redis.call('ZRANGE', KEYS[i], -1, -1, 'WITHSCORES')[2]) + 60 * 2 ^ (n - 1)
    end
    longest = math.max(longest, allowed - now)
  end
end
for i = 4, #KEYS do
  local max = tonumber(ARGV[2 * (i - 4) + 3])
  redis.call('ZREMRANGEBYSCORE', KEYS[i], '-inf', now - window(i))
  local n = redis.call('ZCARD', KEYS[i])
  if n >= max then
    longest = math.max(longest, tonumber(redis.call('ZRANGE', KEYS[i], n - max, n - max, 'WITHSCORES')[2]) + window(i) - now)
  end
end
if longest > 0 then return math.ceil(longest) end
if ARGV[2] == '' then return 0 end
for i = 2, #KEYS do
  redis.call('ZADD', KEYS[i], now, ARGV[2])
  redis.call('EXPIRE', KEYS[i], window(i))
end
return 0
)lua");

// Sets the key only when it does not exist, with an expiry in milliseconds, so a guard that is
// never unlocked frees itself after kCheckLockTimeout.
const StoreScript kLock(R"lua(
if redis.call('SET', KEYS[1], ARGV[1], 'NX', 'PX', ARGV[2]) then return 1 end
return 0
)lua");

// Deletes the key only when it still holds this token, so a check whose guard expired and passed
// to another check cannot free the new holder's guard.
const StoreScript kUnlock(R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
return 0
)lua");

// KEYS[1]: the user's wrong codes; ARGV: the bound, the window in seconds.
const StoreScript kClaimComparison(R"lua(
local n = tonumber(redis.call('GET', KEYS[1]) or '0')
if n >= tonumber(ARGV[1]) then return 0 end
redis.call('INCR', KEYS[1])
if n == 0 then redis.call('EXPIRE', KEYS[1], ARGV[2]) end
return 1
)lua");

const StoreScript kDelete(R"lua(
redis.call('DEL', KEYS[1])
return 0
)lua");

const StoreScript kMark(R"lua(
redis.call('SET', KEYS[1], '1', 'EX', ARGV[1])
return 0
)lua");

const StoreScript kIsMarked(R"lua(
return redis.call('EXISTS', KEYS[1])
)lua");

// Makes 24 hex characters from 12 random bytes. Each send is stored as its own sorted-set member,
// so two sends with the same time stay two entries.
std::string uniqueId() {
  unsigned char bytes[12];
  RAND_bytes(bytes, sizeof bytes);
  static const char *hex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

} // namespace

// When the wrong codes have reached maxWrong, the answer is at least the counter's remaining TTL
// and at least 1. The wait is rounded up to whole seconds.
Task<long long> SharedAccountState::claimSend(const std::string &uid, int maxWrong, const std::vector<std::string> &keys,
                                              const std::vector<SendCap> &caps, bool count) {
  // KEYS order must match the script: first the wrong-code key, then `keys`, whose positions 2 and
  // 3 get the fixed hour window and the doubling wait, then one key per cap.
  std::vector<std::string> k = {attemptsKey(uid)};
  for (const auto &key : keys) k.push_back(kPrefix + "sends:" + key);
  // An empty member id makes the script answer without counting, which is how `count` false works.
  std::vector<std::string> a = {std::to_string(maxWrong), count ? uniqueId() : std::string()};
  for (const auto &cap : caps) {
    k.push_back(kPrefix + "cap:" + cap.key);
    // Each cap adds its maximum (at least 1, as SendLimiter treats it) and then its window. For
    // KEYS[i], the maximum is therefore ARGV[2(i-4)+3] and the window is the entry after it.
    a.push_back(std::to_string(std::max(1, cap.max)));
    a.push_back(std::to_string(cap.window));
  }
  auto answer = co_await _store.eval(kClaimSend, std::move(k), std::move(a));
  co_return answer.asInteger();
}

Task<bool> SharedAccountState::lockCheck(const std::string &uid, const std::string &token) {
  // The guard's lifetime goes to the script in milliseconds, which is 30000 for kCheckLockTimeout.
  auto answer = co_await _store.eval(kLock, {kPrefix + "checking:" + uid},
                                     {token, std::to_string(std::chrono::milliseconds(kCheckLockTimeout).count())});
  co_return answer.asInteger() == 1;
}

Task<void> SharedAccountState::unlockCheck(const std::string &uid, const std::string &token) {
  co_await _store.eval(kUnlock, {kPrefix + "checking:" + uid}, {token});
}

Task<bool> SharedAccountState::claimComparison(const std::string &uid, int max, std::chrono::seconds window) {
  // The window sets the counter's expiry only on the first wrong code, so the bound covers
  // `window` seconds counted from that first comparison.
  auto answer = co_await _store.eval(kClaimComparison, {attemptsKey(uid)}, {std::to_string(max), std::to_string(window.count())});
  co_return answer.asInteger() == 1;
}

Task<void> SharedAccountState::clearComparisons(const std::string &uid) { co_await _store.eval(kDelete, {attemptsKey(uid)}, {}); }

Task<void> SharedAccountState::markDeleted(const std::string &uid) {
  // The mark expires after kDeletionMarkLifetime, one hour.
  co_await _store.eval(kMark, {kPrefix + "deleted:" + uid}, {std::to_string(kDeletionMarkLifetime.count())});
}

Task<bool> SharedAccountState::isDeleted(const std::string &uid) {
  auto answer = co_await _store.eval(kIsMarked, {kPrefix + "deleted:" + uid}, {});
  // EXISTS on one key answers 1 when the mark is present and 0 otherwise.
  co_return answer.asInteger() == 1;
}

} // namespace orvel::proxy
