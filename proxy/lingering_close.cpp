/*
 * Half-closes the socket, then reads and discards client input until an error or end of input, the
 * byte bound or the deadline, and only then closes it.
 */
#include "lingering_close.h"

#include <memory>

#include "read_deadline.h"

namespace orvel::proxy {

Task<void> lingeringClose(beast::tcp_stream &stream, const LingerLimits &limits) {
  constexpr std::size_t kScratch = 16 * 1024;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  auto scratch = std::make_unique<char[]>(kScratch);
  {
    ReadDeadline deadline(stream.socket(), limits.time);
    std::size_t drained = 0;
    // The bound is checked before each read, so up to one 16 KiB read beyond limits.bytes may be
    // drained.
    while (drained < limits.bytes) {
      auto [ec, n] = co_await stream.socket().async_read_some(net::buffer(scratch.get(), kScratch), use_nothrow);
      if (ec) break;
      drained += n;
    }
  }
  stream.close();
}

} // namespace orvel::proxy
