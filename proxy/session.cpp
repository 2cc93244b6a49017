#include "session.h"

#include "lingering_close.h"
#include "proxy_error.h"
#include "read_deadline.h"
#include "request_head.h"
#include "request_head_reader.h"

namespace orvel::proxy {

namespace {

constexpr std::size_t kHeaderLimit = 32 * 1024;

// Waits for the first byte of the next request on a kept-alive connection;
// false when the client closes or the keep-alive limit passes first.
Task<bool> awaitNextRequest(beast::tcp_stream &stream, beast::flat_buffer &buffer, std::chrono::steady_clock::duration limit) {
  if (buffer.size() > 0) co_return true; // pipelined
  ReadDeadline deadline(stream.socket(), limit);
  auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_nothrow);
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

} // namespace

Task<void> runSession(tcp::socket socket, ProxyServices &services, RequestHandler &handler, ConnectionLimiter::Slot slot) {
  const auto &limits = services.config.connections;
  beast::tcp_stream stream(std::move(socket));
  // An eviction or a drain cancels the socket's reads, on this executor,
  // while the stream is alive.
  slot.attach(&stream.socket());
  struct Detach {
    ConnectionLimiter::Slot &slot;
    ~Detach() { slot.attach(nullptr); }
  } detach{slot};
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer(kHeaderLimit + 64 * 1024);
  bool clean = true;
  try {
    for (bool first = true;; first = false) {
      if (!first) {
        if (!slot.idle()) break;
        if (!co_await awaitNextRequest(stream, buffer, limits.keepAliveTimeout)) break;
      }
      slot.awaitingHead(buffer.size() > 0);
      ClientParser parser;
      parser.header_limit(kHeaderLimit);
      // The handler checks a declared length itself once the caller is
      // known, and sets the limit for reading the body.
      parser.body_limit(boost::none);
      HeadRead read = HeadRead::ClientGone;
      bool timedOut;
      {
        ReadDeadline deadline(stream.socket(), limits.headTimeout);
        // A new connection's first byte is awaited apart: until it comes
        // the connection is idle, and a drain closes it.
        bool gone = false;
        if (buffer.size() == 0) {
          auto [rec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_nothrow);
          buffer.commit(rec ? 0 : n);
          if (!rec) slot.awaitingHead(true);
          gone = bool(rec);
        }
        if (!gone) read = co_await readRequestHead(stream, buffer, parser, kHeaderLimit, limits.maxTargetBytes);
        timedOut = deadline.expired();
      }
      // A connection that never said anything just closes.
      if (timedOut && buffer.size() == 0) break;
      if (!timedOut && read == HeadRead::ClientGone) break;
      // Evicted meanwhile for a newcomer: its place is already given away.
      if (!slot.working()) break;

      std::optional<ProxyError> refusal;
      if (timedOut) refusal = ProxyError(408, "request_timeout", "request_timeout: the request head came too slowly");
      else if (read == HeadRead::TooLarge) refusal = ProxyError(431, "headers_too_large", "request headers too large");
      else if (read == HeadRead::TargetTooLong) refusal = ProxyError(414, "target_too_long", "request target too long");
      else if (read == HeadRead::OtherVersion)
        refusal = ProxyError(505, "version_not_supported", "version_not_supported: HTTP/1.1 or HTTP/1.0 only");
      else if (read == HeadRead::Folded) refusal = ProxyError::badRequest("folded header field line");
      else if (read == HeadRead::Malformed) refusal = ProxyError::badRequest("malformed HTTP request");
      else refusal = checkRequestHead(parser.get().base(), limits.maxHeaderFields);
      if (refusal) {
        services.logger.refused(refusal->status(), "request refused",
                                {{"status", refusal->status()}, {"error", refusal->code()}});
        const bool parsed = read == HeadRead::Complete && !timedOut;
        const unsigned version = parsed ? parser.get().version() : 11;
        const bool head = parsed && parser.get().method() == http::verb::head;
        co_await writeAnswer(stream, refusal->status(), "application/json", refusal->body(), version, false, {}, head);
        clean = false;
        break;
      }
      if (!co_await handler.handle(stream, buffer, parser)) {
        clean = parser.is_done() && buffer.size() == 0;
        break;
      }
      buffer.shrink_to_fit();
    }
  } catch (const std::exception &e) {
    services.logger.error("connection failed", {{"what", std::string(e.what()).substr(0, 200)}});
  }
  if (!stream.socket().is_open()) co_return;
  if (clean) {
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.close();
  } else {
    co_await lingeringClose(stream, {limits.lingerTimeout, limits.lingerBytes});
  }
}

} // namespace orvel::proxy
