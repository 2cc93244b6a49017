#include "session.h"

#include "proxy_error.h"

namespace orvel::proxy {

namespace {

constexpr std::size_t kHeaderLimit = 32 * 1024;

// Closing with unread input makes the kernel reset the connection, which can
// destroy the answer just sent. So stop sending, read what the client still
// sends for a short while, then close.
Task<void> lingeringClose(beast::tcp_stream &stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  auto scratch = std::make_unique<char[]>(16 * 1024);
  stream.expires_after(std::chrono::seconds(5));
  std::size_t drained = 0;
  while (drained < 64u * 1024 * 1024) {
    auto [rerr, n] = co_await stream.async_read_some(net::buffer(scratch.get(), 16 * 1024), use_nothrow);
    if (rerr) break;
    drained += n;
  }
  stream.close();
}

}  // namespace

Task<void> runSession(tcp::socket socket, ProxyServices &services, RequestHandler &handler) {
  beast::tcp_stream stream(std::move(socket));
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer(kHeaderLimit + 64 * 1024);
  bool clean = true;
  try {
    for (;;) {
      ClientParser parser;
      parser.header_limit(kHeaderLimit);
      // The handler checks a declared length itself once the caller is
      // known, and sets the limit for reading the body.
      parser.body_limit(boost::none);
      stream.expires_after(services.config.clientIdleTimeout);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_nothrow);
      (void)n;
      stream.expires_never();
      if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
          ec == net::error::connection_reset || ec == net::error::operation_aborted)
        break;
      if (ec) {
        const bool tooBig = ec == http::error::header_limit || ec == http::error::buffer_overflow;
        ProxyError e = tooBig ? ProxyError(431, "headers_too_large", "request headers too large")
                              : ProxyError::badRequest("malformed HTTP request");
        co_await writeAnswer(stream, e.status(), "application/json", e.body(), 11, false);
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
    co_await lingeringClose(stream);
  }
}

}  // namespace orvel::proxy
