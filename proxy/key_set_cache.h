// The published key set of one token issuer, fetched when first needed and
// kept for as long as its Cache-Control allows. Concurrent requests that find
// it stale share one fetch.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "clock.h"
#include "key_set.h"
#include "net.h"
#include "one_shot_event.h"
#include "upstream_client.h"

namespace orvel::proxy {

class KeySetCache {
public:
  KeySetCache(std::string url, KeySetFormat format, UpstreamClient &client, const Clock &clock);

  // Throws ProxyError 503 "upstream_unavailable" when no fresh set can be had.
  Task<std::shared_ptr<const KeySet>> current();

private:
  Task<std::shared_ptr<const KeySet>> fetch();

  UpstreamRequest _request;
  KeySetFormat _format;
  UpstreamClient &_client;
  const Clock &_clock;

  mutable std::mutex _mutex;
  std::shared_ptr<const KeySet> _keys;
  Clock::TimePoint _expiresAt{};
  // The fetch in flight; its waiters take its outcome, fresh or not.
  struct Fetch {
    OneShotEvent done;
    std::shared_ptr<const KeySet> keys;
  };
  std::shared_ptr<Fetch> _inFlight;
};

} // namespace orvel::proxy
