/*
 * Runs one whole-answer exchange with an upstream. fetch sets up the stream, a stall guard and the
 * optional outside abort. exchange connects, writes and reads under the guard. fetch then tears
 * all three down in a fixed order before it rethrows any failure.
 */
#include "upstream_client.h"

#include "proxy_error.h"
#include "stall_guard.h"
#include "upstream_stream.h"

namespace orvel::proxy {

void FetchAbort::abort() {
  _requested = true;
  if (_stream) _stream->abort();
}

Task<UpstreamResponse> UpstreamClient::fetch(const UpstreamRequest &request, std::size_t bodyLimit, FetchAbort *abort) {
  if (abort && abort->requested())
    throw ProxyError::upstreamUnavailable(502, "the request ended before " + request.url.hostHeader() + " was asked");
  auto executor = co_await net::this_coro::executor;
  UpstreamStream stream(executor);
  // When the guard fires, it aborts the stream, so any pending connect, write or read fails and
  // exchange throws.
  StallGuard guard(executor, std::chrono::seconds(1), [&stream] { stream.abort(); });
  if (abort) abort->_stream = &stream;
  std::exception_ptr failure;
  UpstreamResponse response;
  try {
    response = co_await exchange(stream, guard, request, bodyLimit);
  } catch (...) {
    failure = std::current_exception();
  }
  // Detached before the stream goes out of scope, so a later abort() from outside never touches
  // it.
  if (abort) abort->_stream = nullptr;
  co_await guard.stop();
  stream.abort();
  if (failure) std::rethrow_exception(failure);
  co_return response;
}

Task<UpstreamResponse> UpstreamClient::exchange(UpstreamStream &stream, StallGuard &guard, const UpstreamRequest &request,
                                                std::size_t bodyLimit) {
  const std::string where = request.url.hostHeader();
  // Each phase restarts the guard with its own limit: the connect limit while opening, then the
  // response limit for writing and reading.
  guard.begin(_connectTimeout);
  co_await stream.open(request.url, _tls);

  guard.begin(_responseTimeout);
  auto req = request.toHttp();
  auto [werr, written] = co_await http::async_write(stream, req, use_nothrow);
  (void)written;
  if (werr) throw ProxyError::upstreamUnavailable(502, "sending to " + where + " failed");

  // Leaves room for the 64 KiB header limit plus the body; a longer body makes async_read fail,
  // which throws the 502.
  beast::flat_buffer buffer(64 * 1024 + bodyLimit);
  http::response_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(bodyLimit);
  auto [rerr, read] = co_await http::async_read(stream, buffer, parser, use_nothrow);
  (void)read;
  if (rerr) throw ProxyError::upstreamUnavailable(502, "no complete answer from " + where);
  co_return parser.release();
}

} // namespace orvel::proxy
