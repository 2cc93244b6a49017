/*
 * Keeps one issuer's key set behind a mutex and refetches it only once it has expired. current
 * serves the cached set while it is fresh; otherwise the first caller runs fetch, and later
 * callers wait on the shared Fetch's event and take its outcome. fetch stores a good set with its
 * expiry, then clears _inFlight and wakes the waiters.
 */
#include "key_set_cache.h"

#include "proxy_error.h"

namespace orvel::proxy {

namespace {
// Without a usable max-age the set is kept briefly rather than fetched for
// every request.
constexpr std::chrono::seconds kDefaultLifetime{60};

UpstreamRequest keySetRequest(const std::string &url) {
  auto q = url.find('?');
  auto base = Url::parse(url.substr(0, q));
  // A bad URL throws from the constructor; the query is split off before parsing and added back to
  // the target.
  if (!base) throw std::invalid_argument("key set URL");
  UpstreamRequest r;
  r.method = http::verb::get;
  r.url = *base;
  r.target = (base->path.empty() ? "/" : base->path) + (q == std::string::npos ? "" : url.substr(q));
  r.headers = {{"Accept", "application/json"}};
  return r;
}
} // namespace

KeySetCache::KeySetCache(std::string url, KeySetFormat format, UpstreamClient &client, const Clock &clock)
    : _request(keySetRequest(url)), _format(format), _client(client), _clock(clock) {}

Task<std::shared_ptr<const KeySet>> KeySetCache::current() {
  std::shared_ptr<Fetch> waitFor;
  {
    std::lock_guard lock(_mutex);
    if (_keys && _clock.now() < _expiresAt) co_return _keys;
    waitFor = _inFlight;
    // Only the caller that finds no fetch in flight creates one and goes on to fetch itself.
    if (!waitFor) _inFlight = std::make_shared<Fetch>();
  }
  if (waitFor) {
    co_await waitFor->done.wait();
    if (waitFor->keys) co_return waitFor->keys;
    throw ProxyError::upstreamUnavailable(503, "signing keys are unavailable");
  }
  co_return co_await fetch();
}

Task<std::shared_ptr<const KeySet>> KeySetCache::fetch() {
  std::shared_ptr<const KeySet> keys;
  Clock::TimePoint expiresAt{};
  try {
    // The body is read up to 1 MiB; an exception, a non-200 status or a set that will not parse
    // leaves keys null.
    auto response = co_await _client.fetch(_request, 1024 * 1024);
    if (response.result_int() == 200) {
      if (auto set = KeySet::parse(response.body(), _format)) {
        keys = std::make_shared<const KeySet>(std::move(*set));
        auto maxAge = cacheControlMaxAge(response[http::field::cache_control]);
        expiresAt = _clock.now() + (maxAge ? std::chrono::seconds(*maxAge) : kDefaultLifetime);
      }
    }
  } catch (const std::exception &) {}
  std::shared_ptr<Fetch> done;
  {
    std::lock_guard lock(_mutex);
    // A failed fetch keeps the old, expired set, so the next call fetches again.
    if (keys) {
      _keys = keys;
      _expiresAt = expiresAt;
    }
    // Clearing _inFlight under the lock lets the next caller that finds the set stale start a new
    // fetch; waiters are woken after the lock is released.
    done.swap(_inFlight);
  }
  done->keys = keys;
  done->done.fire();
  if (!keys) throw ProxyError::upstreamUnavailable(503, "signing keys are unavailable");
  co_return keys;
}

} // namespace orvel::proxy
