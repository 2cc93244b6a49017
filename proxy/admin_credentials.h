// The Authorization header of calls to the Auth admin API: "Bearer owner" for
// the Auth emulator, otherwise an access token obtained with the
// service-account key and kept until shortly before it expires.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "clock.h"
#include "net.h"
#include "service_account_key.h"
#include "upstream_client.h"

namespace orvel::proxy {

class AdminCredentials {
public:
  AdminCredentials(bool emulator, std::optional<ServiceAccountKey> key, UpstreamClient &client, const Clock &clock)
      : _emulator(emulator), _key(std::move(key)), _client(client), _clock(clock) {}

  bool configured() const { return _emulator || _key.has_value(); }

  // Throws ProxyError 503 when none can be had.
  Task<std::string> authorization();

private:
  Task<std::string> fetchToken();

  bool _emulator;
  std::optional<ServiceAccountKey> _key;
  UpstreamClient &_client;
  const Clock &_clock;

  std::mutex _mutex;
  std::string _token;
  Clock::TimePoint _renewAt{};
};

} // namespace orvel::proxy
