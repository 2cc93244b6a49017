// Passes one upstream answer to the client as it arrives: status, content
// type and body bytes unchanged, each piece flushed at once, nothing held
// whole. A client that goes away aborts the upstream request.
#pragma once

#include <chrono>
#include <cstdint>

#include "net.h"
#include "upstream_request.h"

namespace orvel::proxy {

struct RelayOptions {
  std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(30);
  // The longest silence of the upstream while it sends its answer.
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(600);
  // From the request sent to the answer's head.
  std::chrono::steady_clock::duration headTimeout = std::chrono::seconds(600);
  // The whole exchange, however steadily the answer comes.
  std::chrono::steady_clock::duration totalTimeout = std::chrono::hours(1);
  std::chrono::steady_clock::duration clientWriteTimeout = std::chrono::seconds(120);
  unsigned clientVersion = 11;
  bool clientKeepAlive = true;
};

struct RelayResult {
  unsigned status = 0;
  std::uint64_t bytes = 0;
  bool complete = false;   // the whole upstream body reached the client
  bool clientGone = false; // the client left first; upstream was aborted
  bool stalled = false;    // a time limit passed; both sides were aborted
  bool keepAlive = false;  // the client connection may serve another request
};

class Relay {
public:
  // Throws ProxyError 502 "upstream_unavailable" when the upstream cannot be
  // reached or sends no answer head in time; from then on failures end the
  // relay. What the client sends meanwhile (the next request, pipelined) is
  // added to `clientInput`, up to a bound past which the connection is not
  // kept alive; its end, whatever came before, aborts the upstream request.
  static Task<RelayResult> run(beast::tcp_stream &client, beast::flat_buffer &clientInput, UpstreamRequest request,
                               ssl::context &tls, const RelayOptions &options);
};

} // namespace orvel::proxy
