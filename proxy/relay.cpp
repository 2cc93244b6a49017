/*
 * Streams one upstream HTTP answer to a waiting client. Relay::run sets up the upstream stream, a
 * ClientWatch that aborts upstream when the client leaves, and a StallGuard that aborts both sides
 * when a phase outruns its limit. RelayRun then connects, writes the request and reads the head.
 * It copies the status and a few headers to the client, then forwards the body piece by piece.
 * Each phase re-arms the guard with its own limit, and both helpers are stopped before the result
 * is adjusted or a failure rethrown.
 */
#include "relay.h"

#include <algorithm>
#include <array>
#include <memory>

#include "client_watch.h"
#include "proxy_error.h"
#include "stall_guard.h"
#include "upstream_stream.h"

namespace orvel::proxy {

namespace {

// A reason phrase for a status Beast has none for; clients read the number.
std::string_view reasonPhraseFor(unsigned status) {
  switch (status) {
  case 529: return "Site is overloaded";
  case 599: return "Network Connect Timeout Error";
  default: break;
  }
  // Other unknown codes get their class's phrase; for example, 299 gives "Success" and 450 gives
  // "Client Error".
  if (status < 200) return "Informational";
  if (status < 300) return "Success";
  if (status < 400) return "Redirection";
  if (status < 500) return "Client Error";
  return "Server Error";
}

// A piece of the answer is sent as soon as it is read; this only bounds how
// much one read can take.
constexpr std::size_t kPieceSize = 4096;
// How soon past its limit a stalled connect, upstream read or client write is
// noticed, at most; shorter limits are checked more often.
constexpr std::chrono::seconds kStallCheck{10};
StallGuard::Duration checkInterval(const RelayOptions &o) {
  auto shortest = std::min({o.connectTimeout, o.idleTimeout, o.headTimeout, o.totalTimeout, o.clientWriteTimeout});
  // A quarter of the shortest limit, kept between 50 ms and 10 s. For example, a 2 s connect limit
  // gives checks every 500 ms, and a 100 ms one gives every 50 ms.
  return std::clamp<StallGuard::Duration>(shortest / 4, std::chrono::milliseconds(50), kStallCheck);
}

class RelayRun {
public:
  RelayRun(tcp::socket &client, UpstreamStream &upstream, ClientWatch &watch, StallGuard &guard, const RelayOptions &options)
      : _client(client), _upstream(upstream), _watch(watch), _guard(guard), _options(options) {}

  Task<RelayResult> run(UpstreamRequest request, ssl::context &tls) {
    const std::string where = request.url.hostHeader();
    _guard.limitTotal(_options.totalTimeout);
    _guard.begin(_options.connectTimeout);
    co_await _upstream.open(request.url, tls);
    {
      auto req = request.toHttp();
      // The request is emptied once it has been turned into req, so its contents are not kept for
      // the rest of the relay.
      request = {};
      _guard.begin(_options.idleTimeout);
      auto [werr, n] = co_await http::async_write(_upstream, req, use_nothrow);
      (void)n;
      if (werr) co_return failedBeforeAnswer(where);
    }

    beast::flat_buffer buffer(64 * 1024);
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(64 * 1024);
    // No body limit: the body is streamed in pieces and never held whole.
    parser.body_limit(boost::none);
    _guard.begin(_options.headTimeout);
    auto [herr, hn] = co_await http::async_read_header(_upstream, buffer, parser, use_nothrow);
    (void)hn;
    if (herr) co_return failedBeforeAnswer(where);

    RelayResult result;
    result.status = parser.get().result_int();
    const bool chunked = co_await writeHead(parser, result);
    // A failed head write has already aborted upstream, so nothing more is read.
    if (result.clientGone) co_return result;

    auto piece = std::make_unique<std::array<char, kPieceSize>>();
    while (!parser.is_done()) {
      parser.get().body().data = piece->data();
      parser.get().body().size = piece->size();
      _guard.begin(_options.idleTimeout);
      auto [rerr, rn] = co_await http::async_read_some(_upstream, buffer, parser, use_nothrow);
      (void)rn;
      // need_buffer only means the piece filled up; the piece is sent and the next pass gives the
      // parser a fresh one.
      if (rerr == http::error::need_buffer) rerr = {};
      // buffer_body counts size down as it fills, so bytes read equal the piece size minus what is
      // left. For example, 4096 with 1000 left means 3096.
      const std::size_t got = piece->size() - parser.get().body().size;
      if (got > 0 && !co_await send(net::buffer(piece->data(), got), chunked, result)) co_return result;
      if (rerr) {
        // The answer broke off; the client must not take it for whole.
        result.clientGone = _watch.clientGone();
        co_return result;
      }
    }
    if (chunked) {
      _guard.begin(_options.clientWriteTimeout);
      auto [cerr, cn] = co_await net::async_write(_client, http::make_chunk_last(), use_nothrow);
      (void)cn;
      if (cerr) {
        result.clientGone = true;
        co_return result;
      }
    }
    _guard.end();
    result.complete = true;
    // Keep-alive needs the client to ask for it and to speak HTTP/1.1 or later.
    result.keepAlive = _options.clientKeepAlive && _options.clientVersion >= 11;
    co_return result;
  }

private:
  RelayResult failedBeforeAnswer(const std::string &where) {
    if (_watch.clientGone()) {
      RelayResult r;
      r.clientGone = true;
      return r;
    }
    // The failure becomes a 502 only while the client is still there; a departed client gets a
    // plain result and no answer.
    throw ProxyError::upstreamUnavailable(502, "no answer from " + where);
  }

  // Returns whether the body goes out in chunks.
  Task<bool> writeHead(http::response_parser<http::buffer_body> &parser, RelayResult &result) {
    const auto &up = parser.get();
    // The number itself, also one Beast does not know (Anthropic's 529).
    http::response<http::empty_body> head;
    head.version(_options.clientVersion);
    head.result(up.result_int());
    if (head.result() == http::status::unknown) head.reason(reasonPhraseFor(up.result_int()));
    head.set(http::field::server, "orvel-proxy");
    if (auto ct = up[http::field::content_type]; !ct.empty()) head.set(http::field::content_type, ct);
    if (auto ra = up[http::field::retry_after]; !ra.empty()) head.set(http::field::retry_after, ra);
    if (up[http::field::content_type].starts_with("text/event-stream")) {
      head.set(http::field::cache_control, "no-cache");
      head.set("X-Accel-Buffering", "no");
    }
    bool chunked = false;
    // Body framing in order: an already finished body gets length 0, and a known unchunked length
    // is passed on. Otherwise HTTP/1.1 clients get chunked, and an HTTP/1.0 client gets neither.
    if (parser.is_done()) {
      head.content_length(0);
    } else if (auto length = parser.content_length(); length && !parser.chunked()) {
      head.content_length(*length);
    } else if (_options.clientVersion >= 11) {
      head.chunked(true);
      chunked = true;
    }
    // An HTTP/1.0 client without a length learns the end from the close.
    head.keep_alive(_options.clientKeepAlive && (chunked || head.has_content_length()));
    http::response_serializer<http::empty_body> serializer{head};
    _guard.begin(_options.clientWriteTimeout);
    auto [ec, n] = co_await http::async_write_header(_client, serializer, use_nothrow);
    (void)n;
    if (ec) {
      result.clientGone = true;
      // Aborting upstream stops reading an answer no one will receive.
      _upstream.abort();
    }
    co_return chunked;
  }

  Task<bool> send(net::const_buffer data, bool chunked, RelayResult &result) {
    _guard.begin(_options.clientWriteTimeout);
    beast::error_code ec;
    if (chunked) {
      auto [e, n] = co_await net::async_write(_client, http::make_chunk(data), use_nothrow);
      (void)n;
      ec = e;
    } else {
      auto [e, n] = co_await net::async_write(_client, data, use_nothrow);
      (void)n;
      ec = e;
    }
    if (ec) {
      result.clientGone = true;
      _upstream.abort();
      co_return false;
    }
    // Counts body payload only, not chunk framing.
    result.bytes += data.size();
    co_return true;
  }

  tcp::socket &_client;
  UpstreamStream &_upstream;
  ClientWatch &_watch;
  StallGuard &_guard;
  const RelayOptions &_options;
};

} // namespace

Task<RelayResult> Relay::run(beast::tcp_stream &client, beast::flat_buffer &clientInput, UpstreamRequest request,
                             ssl::context &tls, const RelayOptions &options) {
  auto executor = co_await net::this_coro::executor;
  UpstreamStream upstream(executor);
  auto watch = ClientWatch::start(client.socket(), clientInput, [&upstream] { upstream.abort(); });

  // A stalled upstream or client ends the relay: abort both sides.
  StallGuard guard(executor, checkInterval(options), [&upstream, &client] {
    upstream.abort();
    beast::error_code ec;
    client.socket().cancel(ec);
  });

  std::exception_ptr failure;
  RelayResult result;
  try {
    RelayRun relay(client.socket(), upstream, *watch, guard, options);
    result = co_await relay.run(std::move(request), tls);
  } catch (...) {
    failure = std::current_exception();
  }
  // Both helpers are stopped before the result is read or a failure rethrown; their callbacks
  // refer to locals of this frame.
  co_await guard.stop();
  co_await watch->stop();
  // A stall may have surfaced as a plain read error or as a thrown failure; either way the
  // connection is not reused.
  if (guard.stalled()) {
    result.stalled = true;
    result.keepAlive = false;
  }
  if (failure) std::rethrow_exception(failure);
  if (watch->inputDropped()) result.keepAlive = false;
  if (watch->clientGone()) {
    // A client that closes once it has the whole answer did not leave early.
    if (!result.complete) result.clientGone = true;
    result.keepAlive = false;
  }
  co_return result;
}

} // namespace orvel::proxy
