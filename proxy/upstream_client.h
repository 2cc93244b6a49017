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

// Ends a fetch in flight from outside it (its client left); the fetch then
// throws its 502 at once.
class FetchAbort {
public:
  void abort();
  bool requested() const { return _requested; }

private:
  friend class UpstreamClient;
  UpstreamStream *_stream = nullptr;
  bool _requested = false;
};

class UpstreamClient {
public:
  UpstreamClient(ssl::context &tls, std::chrono::steady_clock::duration connectTimeout,
                 std::chrono::steady_clock::duration responseTimeout)
      : _tls(tls), _connectTimeout(connectTimeout), _responseTimeout(responseTimeout) {}
  virtual ~UpstreamClient() = default;

  // Any status is returned; transport failures and over-long answers throw
  // ProxyError 502 "upstream_unavailable".
  // `abort`, when given, is used on the caller's executor only.
  virtual Task<UpstreamResponse> fetch(const UpstreamRequest &request, std::size_t bodyLimit, FetchAbort *abort = nullptr);

  ssl::context &tls() { return _tls; }
  std::chrono::steady_clock::duration connectTimeout() const { return _connectTimeout; }

private:
  Task<UpstreamResponse> exchange(UpstreamStream &stream, StallGuard &guard, const UpstreamRequest &request,
                                  std::size_t bodyLimit);

  ssl::context &_tls;
  std::chrono::steady_clock::duration _connectTimeout;
  std::chrono::steady_clock::duration _responseTimeout;
};

} // namespace orvel::proxy
