// Fake provider for the proxy benchmark: every POST gets a server-sent event
// stream with one event per interval, each stamped with the monotonic clock
// so the load tool can tell how long it travelled. GET /keys serves a key
// set file.
//   orvel_proxy_bench_upstream PORT KEYSET_FILE [INTERVAL_MS]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net.h"

using namespace orvel::proxy;

namespace {

std::string keySet;
std::chrono::milliseconds interval{1000};

long long monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// About the size of a provider's text delta event.
std::string event(long long seq) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf,
                        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                        "\"delta\":{\"type\":\"text_delta\",\"text\":\"lorem ipsum dolor sit amet\"},"
                        "\"seq\":%lld,\"t\":%lld}\n\n",
                        seq, monotonicNs());
  return std::string(buf, static_cast<size_t>(n));
}

Task<void> serve(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  auto [ec, n] = co_await http::async_read(stream, buffer, req, use_nothrow);
  (void)n;
  if (ec) co_return;
  if (req.method() == http::verb::get) {
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "public, max-age=3600");
    res.body() = keySet;
    res.prepare_payload();
    res.keep_alive(false);
    co_await http::async_write(stream, res, use_nothrow);
    co_return;
  }
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.chunked(true);
  head.keep_alive(false);
  http::response_serializer<http::empty_body> sr{head};
  if (std::get<0>(co_await http::async_write_header(stream, sr, use_nothrow))) co_return;

  net::steady_timer timer(stream.get_executor());
  // Streams tick at different phases, as real ones do.
  static std::minstd_rand random(12345);
  auto phase = std::chrono::microseconds(random() % (interval.count() * 1000));
  auto next = std::chrono::steady_clock::now() + phase;
  for (long long seq = 0;; ++seq) {
    timer.expires_at(next);
    co_await timer.async_wait(use_nothrow);
    std::string e = event(seq);
    auto [werr, wn] = co_await net::async_write(stream, http::make_chunk(net::buffer(e)), use_nothrow);
    (void)wn;
    if (werr) co_return;
    next += interval;
  }
}

Task<void> acceptLoop(tcp::acceptor &acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
    if (ec) {
      std::fprintf(stderr, "upstream: accept: %s\n", ec.message().c_str());
      continue;
    }
    auto ex = socket.get_executor();
    net::co_spawn(ex, serve(std::move(socket)), net::detached);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT KEYSET_FILE [INTERVAL_MS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream ss;
  ss << in.rdbuf();
  keySet = ss.str();
  if (argc > 3) interval = std::chrono::milliseconds(std::stoi(argv[3]));

  net::io_context io(1);
  tcp::acceptor acceptor(io);
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(argv[1])));
  acceptor.open(ep.protocol());
  acceptor.set_option(net::socket_base::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen(4096);
  net::co_spawn(io, acceptLoop(acceptor), net::detached);
  io.run();
}
