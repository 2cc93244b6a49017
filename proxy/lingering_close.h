// Closing a connection with unread input makes the kernel reset it, and a
// reset can destroy the answer just sent before the client (or a balancer in
// front) has read it. So an answer that leaves input unread ends by stopping
// to send, reading and dropping what the client still sends, up to a bound
// of bytes and time, and only then closing.
#pragma once

#include <chrono>
#include <cstddef>

#include "net.h"

namespace orvel::proxy {

struct LingerLimits {
  std::chrono::steady_clock::duration time;
  std::size_t bytes;
};

Task<void> lingeringClose(beast::tcp_stream &stream, const LingerLimits &limits);

} // namespace orvel::proxy
