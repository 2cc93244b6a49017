#include "request_body.h"

#include <chrono>

#include "proxy_error.h"
#include "read_deadline.h"

namespace orvel::proxy {

bool BodyMemoryBudget::Lease::growTo(std::size_t bytes) {
  if (bytes <= _mine) return true;
  const std::size_t more = bytes - _mine;
  if (_budget._held.fetch_add(more) + more > _budget._limit) {
    _budget._held.fetch_sub(more);
    return false;
  }
  _mine = bytes;
  return true;
}

Task<BodyRead> readRequestBody(beast::tcp_stream &stream, beast::flat_buffer &buffer,
                               http::request_parser<http::string_body> &parser, const ProxyConfig::ConnectionLimits &limits,
                               BodyMemoryBudget &budget) {
  using namespace std::chrono;
  BodyMemoryBudget::Lease lease(budget);
  const auto started = steady_clock::now();
  auto &fields = parser.get().base();
  const auto headFields = std::distance(fields.begin(), fields.end());
  while (!parser.is_done()) {
    beast::error_code ec;
    {
      ReadDeadline deadline(stream.socket(), limits.bodyReadTimeout);
      auto [rec, n] = co_await http::async_read_some(stream, buffer, parser, use_nothrow);
      (void)n;
      ec = deadline.expired() ? beast::error::timeout : rec;
    }
    if (ec == http::error::body_limit) co_return BodyRead::TooLarge;
    if (ec == beast::error::timeout) throw ProxyError(408, "request_timeout", "request_timeout: the body stopped coming");
    // The parser's own errors: the client sent something, just not HTTP.
    if (ec && ec.category() == http::make_error_code(http::error::bad_chunk).category())
      throw ProxyError::badRequest("malformed request body framing");
    if (ec) co_return BodyRead::ClientGone;

    const std::size_t received = parser.get().body().size();
    if (!lease.growTo(received)) throw ProxyError(503, "server_busy", "server_busy: too many uploads at once, try again shortly");
    // A trickle that keeps each read in time still has to keep up overall.
    const auto elapsed = steady_clock::now() - started;
    if (limits.bodyMinBytesPerSecond && elapsed > limits.bodyReadTimeout) {
      const double due = duration<double>(elapsed - limits.bodyReadTimeout).count() * limits.bodyMinBytesPerSecond;
      if (static_cast<double>(received) < due && !parser.is_done())
        throw ProxyError(408, "request_timeout", "request_timeout: the body came too slowly");
    }
  }
  // The parser adds a chunked body's trailer fields to the head's. Nothing
  // here reads a trailer, and none may pass for a field of the head (a route
  // or a limit would obey a field sent after the checks).
  auto trailer = std::next(fields.begin(), headFields);
  while (trailer != fields.end()) trailer = fields.erase(trailer);
  co_return BodyRead::Complete;
}

} // namespace orvel::proxy
