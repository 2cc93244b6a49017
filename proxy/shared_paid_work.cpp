#include "shared_paid_work.h"

#include <openssl/rand.h>

#include <algorithm>

#include "rate_limited.h"
#include "store_unavailable.h"

namespace orvel::proxy {

namespace {

const std::string kPrefix = "orvel:";
const std::string kReplayPrefix = kPrefix + "replay:";

// The store's clock, in milliseconds: every instance reads the same one.
// admit() counts one call against the user's route and the client address
// (KEYS: the user's starts of the minute, the user's calls running, the
// address's calls of the minute, the address's accounts of the hour; ARGV:
// id, per minute, at once, how long a place is held, calls per address,
// accounts per address, uid, whether the address is known). It returns
// {0} when counted, else the bound in the way and the milliseconds until it
// frees; nothing is counted then.
const std::string kAdmit = R"lua(
local function now_ms()
  local t = redis.call('TIME')
  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
end
local function admit(k, a, now)
  redis.call('ZREMRANGEBYSCORE', k[1], '-inf', now - 60000)
  redis.call('ZREMRANGEBYSCORE', k[2], '-inf', now)
  local perMinute = tonumber(a[2])
  local n = redis.call('ZCARD', k[1])
  if n >= perMinute then
    local at = redis.call('ZRANGE', k[1], n - perMinute, n - perMinute, 'WITHSCORES')
    return {1, tonumber(at[2]) + 60000 - now}
  end
  if redis.call('ZCARD', k[2]) >= tonumber(a[3]) then return {2, 0} end
  local address = a[8] == '1'
  if address then
    redis.call('ZREMRANGEBYSCORE', k[3], '-inf', now - 60000)
    redis.call('ZREMRANGEBYSCORE', k[4], '-inf', now - 3600000)
    local limit = tonumber(a[5])
    local m = redis.call('ZCARD', k[3])
    if m >= limit then
      local at = redis.call('ZRANGE', k[3], m - limit, m - limit, 'WITHSCORES')
      return {3, tonumber(at[2]) + 60000 - now}
    end
    if not redis.call('ZSCORE', k[4], a[7]) and redis.call('ZCARD', k[4]) >= tonumber(a[6]) then
      local at = redis.call('ZRANGE', k[4], 0, 0, 'WITHSCORES')
      return {4, tonumber(at[2]) + 3600000 - now}
    end
  end
  local hold = tonumber(a[4])
  redis.call('ZADD', k[1], now, a[1])
  redis.call('PEXPIRE', k[1], 60000)
  redis.call('ZADD', k[2], now + hold, a[1])
  redis.call('PEXPIRE', k[2], hold)
  if address then
    redis.call('ZADD', k[3], now, a[1])
    redis.call('PEXPIRE', k[3], 60000)
    redis.call('ZADD', k[4], now, a[7])
    redis.call('PEXPIRE', k[4], 3600000)
  end
  return {0, 0}
end
)lua";

const StoreScript kAdmitScript(kAdmit + R"lua(
return admit(KEYS, ARGV, now_ms())
)lua");

// A fal submission with a replay key (KEYS 5: its entry, 6: the user's list
// of keys, oldest first; ARGV 9: entries per user, 10: how long an entry in
// progress lasts, 11: the entries' key prefix, 12: the key, 13: the list's
// expiry). A finished entry replays ({10, status, type, body}); one in
// progress is waited for ({11}); else the submission is counted as admit()
// does and, when the user's share has room (their oldest finished entry
// makes it), claimed ({0, 1}) or sent without replay ({0, 0}).
const StoreScript kClaimScript(kAdmit + R"lua(
local entry = redis.call('HMGET', KEYS[5], 'state', 'status', 'type', 'body')
if entry[1] == 'done' then return {10, entry[2], entry[3], entry[4]} end
if entry[1] == 'pending' then return {11} end
local verdict = admit(KEYS, ARGV, now_ms())
if verdict[1] ~= 0 then return verdict end
local list = KEYS[6]
while redis.call('LLEN', list) > 0 do
  local first = redis.call('LINDEX', list, 0)
  if redis.call('EXISTS', ARGV[11] .. first) == 1 then break end
  redis.call('LPOP', list)
end
redis.call('LREM', list, 0, ARGV[12])
local fits = redis.call('LLEN', list) < tonumber(ARGV[9])
if not fits then
  for _, m in ipairs(redis.call('LRANGE', list, 0, -1)) do
    if redis.call('HGET', ARGV[11] .. m, 'state') ~= 'pending' then
      redis.call('LREM', list, 1, m)
      redis.call('DEL', ARGV[11] .. m)
      fits = true
      break
    end
  end
end
if not fits then return {0, 0} end
redis.call('DEL', KEYS[5])
redis.call('HSET', KEYS[5], 'state', 'pending', 'owner', ARGV[1])
redis.call('PEXPIRE', KEYS[5], tonumber(ARGV[10]))
redis.call('RPUSH', list, ARGV[12])
redis.call('PEXPIRE', list, tonumber(ARGV[13]))
return {0, 1}
)lua");

// The owner's answer (ARGV: keep, status, type, body, for how long). A
// failure is kept only briefly, for the retries already waiting; a new
// claim takes its place.
const StoreScript kFinishScript(R"lua(
if redis.call('HGET', KEYS[1], 'state') ~= 'pending' then return 0 end
redis.call('HSET', KEYS[1], 'state', ARGV[1] == '1' and 'done' or 'failed', 'status', ARGV[2], 'type', ARGV[3], 'body', ARGV[4])
redis.call('PEXPIRE', KEYS[1], tonumber(ARGV[5]))
return 1
)lua");

// Gives back the place `id` held (KEYS 1: the calls running), and the
// entry it claimed (KEYS 2, when given) if nobody has finished it.
const StoreScript kReleaseScript(R"lua(
redis.call('ZREM', KEYS[1], ARGV[1])
if KEYS[2] and redis.call('HGET', KEYS[2], 'owner') == ARGV[1] and redis.call('HGET', KEYS[2], 'state') == 'pending' then
  redis.call('DEL', KEYS[2])
end
return 1
)lua");

// Keeps a running call's place while its instance lives (ARGV: id, for how long).
const StoreScript kRenewScript(R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
redis.call('ZADD', KEYS[1], 'XX', now + tonumber(ARGV[2]), ARGV[1])
redis.call('PEXPIRE', KEYS[1], tonumber(ARGV[2]))
return 1
)lua");

constexpr auto kFailedKept = std::chrono::seconds(10);
constexpr auto kPollEvery = std::chrono::milliseconds(100);

const char *routeKey(PaidRoute route) {
  switch (route) {
  case PaidRoute::text: return "text";
  case PaidRoute::image: return "image";
  case PaidRoute::falSubmit: return "fal";
  }
  return "other";
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(bytes));
  static const char *hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

long long seconds(long long ms) { return std::max<long long>(1, (ms + 999) / 1000); }

std::optional<StoredAnswer> answerOf(const StoreValue &status, const StoreValue &type, const StoreValue &body) {
  if (status.kind != StoreValue::Kind::text) return std::nullopt;
  StoredAnswer a;
  a.status = static_cast<unsigned>(std::strtoul(status.text.c_str(), nullptr, 10));
  a.contentType = type.text;
  a.body = body.text;
  return a;
}

} // namespace

SharedPaidWork::SharedPaidWork(SharedStore &store, const ProxyConfig &config)
    : _store(store), _limits{config.textCalls, config.imageCalls, config.falSubmits},
      _addressPerMinute(config.paidCallsPerAddressPerMinute), _accountsPerHour(config.paidAccountsPerAddressPerHour),
      _replayWindow(config.submitReplayWindow), _replaysPerUser(config.submitReplayEntriesPerUser), _instance(randomHex(8)) {
  // A running call's place lasts `placeLease` unless its instance renews
  // it: an instance that dies frees its places that long after.
  const auto lease = std::chrono::duration_cast<std::chrono::milliseconds>(config.sharedStore->placeLease);
  _holds = {lease, lease, lease};
  // A claim in progress waits for fal's answer (120 s at most).
  _pendingClaim = std::chrono::duration_cast<std::chrono::milliseconds>(config.connectTimeout + std::chrono::seconds(150));
}

std::string SharedPaidWork::newLeaseId() { return _instance + ":" + std::to_string(++_nextLease); }

std::vector<std::string> SharedPaidWork::boundKeys(PaidRoute route, const PaidCaller &caller) const {
  const std::string r = routeKey(route);
  return {kPrefix + "calls:" + r + ":" + caller.uid, runningKey(route, caller.uid), kPrefix + "address-calls:" + caller.client,
          kPrefix + "address-accounts:" + caller.client};
}

std::vector<std::string> SharedPaidWork::boundArgs(PaidRoute route, const PaidCaller &caller, const std::string &id) const {
  const auto &limit = _limits[static_cast<std::size_t>(route)];
  return {id,
          std::to_string(limit.perMinute),
          std::to_string(limit.concurrent),
          std::to_string(_holds[static_cast<std::size_t>(route)].count()),
          std::to_string(_addressPerMinute),
          std::to_string(_accountsPerHour),
          caller.uid,
          caller.client.empty() ? "0" : "1"};
}

std::string SharedPaidWork::runningKey(PaidRoute route, const std::string &uid) {
  return kPrefix + "running:" + routeKey(route) + ":" + uid;
}

PaidLease SharedPaidWork::lease(const net::any_io_executor &executor, PaidRoute route, const std::string &uid, std::string id,
                                std::string entry) {
  const std::string running = runningKey(route, uid);
  const auto hold = _holds[static_cast<std::size_t>(route)];
  // Renewed at a third of its length while the call runs.
  auto renewal = std::make_shared<net::steady_timer>(executor);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  net::co_spawn(
      executor,
      [store = &_store, renewal, ended, running, id, hold]() -> Task<void> {
        while (!*ended) {
          renewal->expires_after(hold / 3);
          co_await renewal->async_wait(use_nothrow);
          if (*ended) break;
          try {
            co_await store->eval(kRenewScript, {running}, {id, std::to_string(hold.count())});
          } catch (const std::exception &) {
            // The store is away: said in the log; the next turn tries again.
          }
        }
      },
      net::detached);
  std::vector<std::string> keys{running};
  if (!entry.empty()) keys.push_back(std::move(entry));
  return PaidLease([store = &_store, executor, renewal, ended, keys = std::move(keys), id = std::move(id)] {
    *ended = true;
    net::post(executor, [renewal] { renewal->cancel(); });
    store->evalDetached(executor, kReleaseScript, keys, {id});
  });
}

void SharedPaidWork::obey(PaidRoute route, const StoreValue &verdict) {
  if (verdict.kind != StoreValue::Kind::array || verdict.elements.empty()) throw StoreUnavailable();
  const long long wait = verdict.elements.size() > 1 ? verdict.elements[1].asInteger() : 0;
  switch (verdict.elements[0].asInteger()) {
  case 0: return;
  case 1: throw RateLimited::userMinute(route, seconds(wait));
  case 2: throw RateLimited::userAtOnce(route);
  case 3: throw RateLimited::addressMinute(seconds(wait));
  case 4: throw RateLimited::addressAccounts(seconds(wait));
  default: throw StoreUnavailable();
  }
}

Task<PaidLease> SharedPaidWork::admit(PaidRoute route, const PaidCaller &caller) {
  auto executor = co_await net::this_coro::executor;
  const std::string id = newLeaseId();
  StoreValue verdict;
  try {
    verdict = co_await _store.eval(kAdmitScript, boundKeys(route, caller), boundArgs(route, caller, id));
  } catch (const StoreUnavailable &) {
    // The script may have run with its answer lost: give the place back.
    _store.evalDetached(executor, kReleaseScript, {runningKey(route, caller.uid)}, {id});
    throw;
  }
  obey(route, verdict);
  co_return lease(executor, route, caller.uid, id, {});
}

Task<SubmitClaim> SharedPaidWork::claimSubmission(const PaidCaller &caller, const std::optional<std::string> &key) {
  if (!key) {
    SubmitClaim out;
    out.lease = co_await admit(PaidRoute::falSubmit, caller);
    co_return out;
  }
  auto executor = co_await net::this_coro::executor;
  const std::string entry = kReplayPrefix + *key;
  const std::string running = runningKey(PaidRoute::falSubmit, caller.uid);
  const auto pending = _pendingClaim;
  net::steady_timer pause(executor);
  for (;;) {
    const std::string id = newLeaseId();
    auto keys = boundKeys(PaidRoute::falSubmit, caller);
    keys.push_back(entry);
    keys.push_back(kPrefix + "replays:" + caller.uid);
    auto args = boundArgs(PaidRoute::falSubmit, caller, id);
    args.push_back(std::to_string(_replaysPerUser));
    args.push_back(std::to_string(pending.count()));
    args.push_back(kReplayPrefix);
    args.push_back(*key);
    args.push_back(std::to_string((_replayWindow + pending).count()));
    StoreValue verdict;
    try {
      verdict = co_await _store.eval(kClaimScript, std::move(keys), std::move(args));
    } catch (const StoreUnavailable &) {
      // Should the script have run, its place and its claim go back.
      _store.evalDetached(executor, kReleaseScript, {running, entry}, {id});
      throw;
    }
    if (verdict.kind != StoreValue::Kind::array || verdict.elements.empty()) throw StoreUnavailable();
    const long long what = verdict.elements[0].asInteger();
    if (what == 10 && verdict.elements.size() == 4) {
      SubmitClaim out;
      out.answer = answerOf(verdict.elements[1], verdict.elements[2], verdict.elements[3]);
      if (!out.answer) throw StoreUnavailable();
      co_return out;
    }
    if (what != 11) {
      obey(PaidRoute::falSubmit, verdict);
      SubmitClaim out;
      out.owner = verdict.elements.size() > 1 && verdict.elements[1].asInteger() == 1;
      // Its end also drops a claim left unfinished (the store was away when
      // the owner finished), so that retries need not wait for its expiry.
      out.lease = lease(executor, PaidRoute::falSubmit, caller.uid, id, out.owner ? entry : std::string());
      co_return out;
    }
    // In progress, perhaps on another instance: wait for its answer. An
    // entry whose owner went away expires, and then this one claims it.
    for (;;) {
      pause.expires_after(kPollEvery);
      co_await pause.async_wait(use_nothrow);
      auto conn = _store.connection(executor);
      auto state = co_await conn->call({"HMGET", entry, "state", "status", "type", "body"});
      if (state.kind != StoreValue::Kind::array || state.elements.size() != 4) throw StoreUnavailable();
      const auto &word = state.elements[0].text;
      if (state.elements[0].kind == StoreValue::Kind::text && (word == "done" || word == "failed")) {
        SubmitClaim out;
        out.answer = answerOf(state.elements[1], state.elements[2], state.elements[3]);
        if (!out.answer) throw StoreUnavailable();
        co_return out;
      }
      if (state.elements[0].kind != StoreValue::Kind::text || word != "pending") break;
    }
  }
}

Task<void> SharedPaidWork::finishSubmission(const std::string &key, const StoredAnswer &answer, bool keep) {
  const auto kept = keep ? _replayWindow : std::chrono::duration_cast<std::chrono::milliseconds>(kFailedKept);
  try {
    co_await _store.eval(
        kFinishScript, {kReplayPrefix + key},
        {keep ? "1" : "0", std::to_string(answer.status), answer.contentType, answer.body, std::to_string(kept.count())});
  } catch (const std::exception &) {
    // Said in the log by the store's health; the entry in progress expires.
  }
}

} // namespace orvel::proxy
