/*
 * A client socket that writes whatever bytes a test gives it and reads answers under a time limit.
 * Every read goes through readWithin, which starts one asynchronous Beast operation and runs the
 * connection's own io_context for at most the limit, cancelling and draining on expiry. The flat
 * buffer persists across reads, so bytes received past one answer begin the next. takenInWithin
 * polls the kernel instead: the local send queue through SIOCOUTQ and the peer's receive queue
 * through /proc/net/tcp.
 */
#include "raw_connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace orvel::proxy::test {

// Binding to `source` with port 0 lets the kernel choose an ephemeral port while the proxy sees
// that address. Any failing step leaves _connected false and skips the steps after it.
RawConnection::RawConnection(unsigned short port, const std::string &source, const std::string &destination) : _socket(_io) {
  beast::error_code ec;
  const auto from = net::ip::make_address(source);
  _socket.open(from.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (!ec) _socket.bind(tcp::endpoint(from, 0), ec);
  if (!ec) _socket.connect(tcp::endpoint(net::ip::make_address(destination), port), ec);
  _connected = !ec;
}

bool RawConnection::send(std::string_view bytes) {
  beast::error_code ec;
  net::write(_socket, net::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

// Runs `start` (which begins one asynchronous read) for at most `limit`.
template <class Start>
beast::error_code readWithin(net::io_context &io, tcp::socket &socket, std::chrono::milliseconds limit, Start start) {
  // done and result live in this frame; the handler must run before it returns, which is why a
  // timeout cancels the socket and runs the context dry so the handler finishes with
  // operation_aborted.
  bool done = false;
  beast::error_code result;
  start([&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  // A previous run stopped the context once it ran out of work, so it must be restarted before it
  // runs again.
  io.restart();
  io.run_for(limit);
  if (!done) {
    beast::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();
    return net::error::timed_out;
  }
  return result;
}

namespace {
// Bytes the peer of `local` has received but not yet read, from the kernel's
// table of IPv4 TCP sockets; nullopt when the peer's socket is not listed.
std::optional<unsigned long> peerUnread(const tcp::endpoint &local, const tcp::endpoint &remote) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line); // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, own, peer, state, queues;
    fields >> slot >> own >> peer >> state >> queues;
    // Addresses are hexadecimal "address:port"; for example "0100007F:1F90" yields port 8080. Only
    // ports are compared: the peer's row has our remote port as its own and our local port as its
    // peer.
    const auto port = [](const std::string &address) {
      return static_cast<unsigned short>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (own.find(':') == std::string::npos || peer.find(':') == std::string::npos) continue;
    if (port(own) != remote.port() || port(peer) != local.port()) continue;
    // "tx_queue:rx_queue", in hexadecimal.
    return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}
} // namespace

bool RawConnection::takenInWithin(std::chrono::milliseconds limit) {
  beast::error_code ec;
  const auto local = _socket.local_endpoint(ec);
  const auto remote = _socket.remote_endpoint(ec);
  if (ec) return false;
  // Both queues must be empty at once, polled every 5 ms until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int unacknowledged = 0;
    const bool sent = ::ioctl(_socket.native_handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    // nullopt compares unequal to 0, so an unlisted peer keeps the loop polling.
    if (sent && peerUnread(local, remote) == 0ul) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Reply RawConnection::read(std::chrono::milliseconds limit) {
  http::response_parser<http::string_body> parser;
  // A body over 64 MiB makes the read fail, giving a status-0 Reply.
  parser.body_limit(64u * 1024 * 1024);
  auto ec = readWithin(_io, _socket, limit, [&](auto handler) { http::async_read(_socket, _buffer, parser, handler); });
  if (ec) return {};
  return toReply(parser.get());
}

Reply RawConnection::readHeadAnswer(std::chrono::milliseconds limit) {
  http::response_parser<http::string_body> parser;
  // skip(true) tells the parser there is no body, so a declared Content-Length is not awaited.
  parser.skip(true);
  auto ec = readWithin(_io, _socket, limit, [&](auto handler) { http::async_read(_socket, _buffer, parser, handler); });
  if (ec) return {};
  return toReply(parser.get());
}

bool RawConnection::closedWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char scratch[4096];
  for (;;) {
    // The remaining time is recomputed each round, so all reads together stay within `limit`;
    // whatever each read returns is dropped.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto ec = readWithin(_io, _socket, left, [&](auto handler) { _socket.async_read_some(net::buffer(scratch), handler); });
    if (ec == net::error::eof || ec == net::error::connection_reset) return true;
    // Other errors, such as a refused or aborted read, also end in false.
    if (ec) return false; // the time limit
  }
}

void RawConnection::close() {
  beast::error_code ec;
  _socket.close(ec);
}

std::string wire(Request request) {
  std::ostringstream out;
  out << request;
  return out.str();
}

} // namespace orvel::proxy::test
