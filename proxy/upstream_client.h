// Whole-answer upstream requests: key sets and the fal queue. Streamed relays
// go through Relay instead.
#pragma once

#include <chrono>
#include <cstddef>

#include "net.h"
#include "upstream_request.h"

namespace orvel::proxy {

class StallGuard;
class UpstreamStream;

using UpstreamResponse = http::response<http::string_body>;

class UpstreamClient {
public:
  UpstreamClient(ssl::context &tls, std::chrono::steady_clock::duration connectTimeout,
                 std::chrono::steady_clock::duration responseTimeout)
      : _tls(tls), _connectTimeout(connectTimeout), _responseTimeout(responseTimeout) {}
  virtual ~UpstreamClient() = default;

  // Any status is returned; transport failures and over-long answers throw
  // ProxyError 502 "upstream_unavailable".
  virtual Task<UpstreamResponse> fetch(const UpstreamRequest &request, std::size_t bodyLimit);

  ssl::context &tls() { return _tls; }
  std::chrono::steady_clock::duration connectTimeout() const { return _connectTimeout; }

private:
  Task<UpstreamResponse> exchange(UpstreamStream &stream, StallGuard &guard,
                                  const UpstreamRequest &request, std::size_t bodyLimit);

  ssl::context &_tls;
  std::chrono::steady_clock::duration _connectTimeout;
  std::chrono::steady_clock::duration _responseTimeout;
};

}  // namespace orvel::proxy
