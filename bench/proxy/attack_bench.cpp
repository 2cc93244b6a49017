// Hostile-client benchmark tool for orvel-proxy, loopback only, every load
// bounded in count and time. Run by bench/proxy/run-attack-bench.
//   upstream PORT KEYSET_FILE            fake provider: every POST gets a small JSON answer;
//                                        prints its port (PORT 0: a free one)
//   latency HOST:PORT SOURCE TOKEN SECONDS INTERVAL_MS
//                                        one legitimate request per interval on a new
//                                        connection (60 s limit each); prints their latency
//   idle HOST:PORT SOURCE N SECONDS      N connections that send nothing, held SECONDS
//   slowloris HOST:PORT SOURCE N SECONDS a head of N connections, one more header line
//                                        every 10 s, reconnecting 1 s after a close
//   uploads HOST:PORT SOURCE TOKEN N MIB SECONDS PID
//                                        N uploads of MIB each, spread evenly over SECONDS;
//                                        prints their answers and PID's peak and after RSS
// SOURCE is the client address (any 127.x.y.z); "127.0.1.0/100" spreads over 100.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net.h"

using namespace orvel::proxy;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

tcp::endpoint endpointOf(const std::string &hostPort) {
  auto colon = hostPort.rfind(':');
  return {net::ip::make_address(hostPort.substr(0, colon)), static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1)))};
}

// "127.0.0.2" or "127.0.1.0/100": the i-th address of the spread.
net::ip::address sourceOf(const std::string &spread, std::size_t i) {
  auto slash = spread.find('/');
  auto base = net::ip::make_address_v4(spread.substr(0, slash));
  if (slash == std::string::npos) return base;
  const unsigned count = static_cast<unsigned>(std::stoul(spread.substr(slash + 1)));
  return net::ip::address_v4(base.to_uint() + static_cast<unsigned>(i % count));
}

Task<beast::error_code> connectFrom(tcp::socket &s, const net::ip::address &source, const tcp::endpoint &to) {
  beast::error_code ec;
  s.open(tcp::v4(), ec);
  if (ec) co_return ec;
  // The port is chosen at connect time, per destination.
  s.set_option(net::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), ec);
  s.bind(tcp::endpoint(source, 0), ec);
  if (ec) co_return ec;
  auto [cerr] = co_await s.async_connect(to, use_nothrow);
  co_return cerr;
}

std::string chatRequest(const std::string &token, std::size_t bodySize) {
  std::string head = R"({"model":"gpt-5.4","messages":")";
  std::string body = head + std::string(bodySize > head.size() + 2 ? bodySize - head.size() - 2 : 0, 'a') + "\"}";
  return "POST /proxyText HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
         "\r\nX-Request-Id: 0f0e0d0c-0b0a-4908-8706-050403020100\r\nX-Platform: macos\r\nX-Provider: openai\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

long rssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// --- upstream --------------------------------------------------------------

std::string keySet;

Task<void> serveUpstream(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_nothrow);
    if (ec) co_return;
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    if (parser.get().method() == http::verb::get) {
      res.set(http::field::cache_control, "public, max-age=3600");
      res.body() = keySet;
    } else {
      res.body() = R"({"id":"bench","size":)" + std::to_string(parser.get().body().size()) + "}";
    }
    res.prepare_payload();
    auto [werr, wn] = co_await http::async_write(stream, res, use_nothrow);
    if (werr) co_return;
  }
}

int upstream(int port, const std::string &keySetFile) {
  std::ifstream in(keySetFile);
  std::stringstream ss;
  ss << in.rdbuf();
  keySet = ss.str();
  net::io_context io(1);
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  net::co_spawn(
      io,
      [&]() -> Task<void> {
        for (;;) {
          auto [ec, s] = co_await acceptor.async_accept(use_nothrow);
          if (!ec) net::co_spawn(io, serveUpstream(std::move(s)), net::detached);
        }
      },
      net::detached);
  io.run();
  return 0;
}

// --- latency ---------------------------------------------------------------

struct Outcome {
  double ms = 0;
  unsigned status = 0; // 0: no answer within the limit or the connection failed
};

Task<void> oneRequest(tcp::endpoint to, net::ip::address source, std::string request, Outcome &out) {
  auto ex = co_await net::this_coro::executor;
  const auto start = Clock::now();
  beast::tcp_stream stream(ex);
  stream.expires_after(60s);
  if (!co_await connectFrom(stream.socket(), source, to)) {
    auto [werr, wn] = co_await net::async_write(stream, net::buffer(request), use_nothrow);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    auto [rerr, rn] = co_await http::async_read(stream, buffer, res, use_nothrow);
    if (!rerr) out.status = res.result_int();
  }
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int latency(const std::string &hostPort, const std::string &source, const std::string &token, int seconds, int intervalMs) {
  net::io_context io(1);
  const auto to = endpointOf(hostPort);
  const int count = seconds * 1000 / intervalMs;
  std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
  net::co_spawn(
      io,
      [&]() -> Task<void> {
        net::steady_timer t(io);
        for (int i = 0; i < count; ++i) {
          net::co_spawn(io, oneRequest(to, sourceOf(source, 0), chatRequest(token, 200), outcomes[static_cast<std::size_t>(i)]),
                        net::detached);
          t.expires_after(std::chrono::milliseconds(intervalMs));
          co_await t.async_wait(use_nothrow);
        }
      },
      net::detached);
  io.run();
  std::vector<double> ok;
  std::map<unsigned, int> byStatus;
  for (const auto &o : outcomes) {
    ++byStatus[o.status];
    if (o.status == 200) ok.push_back(o.ms);
  }
  std::sort(ok.begin(), ok.end());
  auto pct = [&](double p) { return ok.empty() ? -1.0 : ok[std::min(ok.size() - 1, static_cast<std::size_t>(p * ok.size()))]; };
  std::printf("{\"requests\":%d,\"ok\":%zu,\"p50Ms\":%.1f,\"p99Ms\":%.1f,\"maxMs\":%.1f,\"byStatus\":{", count, ok.size(),
              pct(0.5), pct(0.99), ok.empty() ? -1.0 : ok.back());
  bool first = true;
  for (auto [s, n] : byStatus) {
    std::printf("%s\"%u\":%d", first ? "" : ",", s, n);
    first = false;
  }
  std::printf("}}\n");
  return 0;
}

// --- idle and slowloris ----------------------------------------------------

struct HoldCounts {
  std::size_t connected = 0, failed = 0, closedByServer = 0, openAtEnd = 0;
};

Task<void> holdOne(tcp::endpoint to, net::ip::address source, bool drip, Clock::time_point until, HoldCounts &c) {
  auto ex = co_await net::this_coro::executor;
  net::steady_timer pause(ex);
  while (Clock::now() < until) {
    auto s = std::make_shared<tcp::socket>(ex);
    if (co_await connectFrom(*s, source, to)) {
      ++c.failed;
      pause.expires_after(1s);
      co_await pause.async_wait(use_nothrow);
      continue;
    }
    ++c.connected;
    // The server's close ends the wait at once.
    struct Watch {
      explicit Watch(net::any_io_executor e) : wake(e) {}
      net::steady_timer wake;
      bool closed = false;
      char scratch[512];
    };
    auto w = std::make_shared<Watch>(ex);
    s->async_read_some(net::buffer(w->scratch), [w, s](beast::error_code ec, std::size_t) {
      if (ec != net::error::operation_aborted) w->closed = true;
      w->wake.cancel();
    });
    if (drip) {
      const std::string start = "GET /proxyText HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow\r\n";
      auto [e, n] = co_await net::async_write(*s, net::buffer(start), use_nothrow);
      if (e) w->closed = true;
    }
    while (!w->closed && Clock::now() < until) {
      w->wake.expires_at(std::min(until, Clock::now() + 10s));
      co_await w->wake.async_wait(use_nothrow);
      if (w->closed || !drip) continue;
      auto [e, n] = co_await net::async_write(*s, net::buffer(std::string("X-a: b\r\n")), use_nothrow);
      if (e) w->closed = true;
    }
    beast::error_code ec;
    if (!w->closed) {
      ++c.openAtEnd;
      s->close(ec);
      co_return;
    }
    ++c.closedByServer;
    s->close(ec);
    if (!drip) co_return; // an idle attacker just holds what it got
    pause.expires_after(1s);
    co_await pause.async_wait(use_nothrow);
  }
}

int hold(const std::string &hostPort, const std::string &source, std::size_t n, int seconds, bool drip) {
  net::io_context io(1);
  const auto to = endpointOf(hostPort);
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  HoldCounts counts;
  net::co_spawn(
      io,
      [&]() -> Task<void> {
        net::steady_timer t(io);
        for (std::size_t i = 0; i < n; ++i) {
          net::co_spawn(io, holdOne(to, sourceOf(source, i), drip, until, counts), net::detached);
          if (i % 500 == 499) { // a ramp of about 5,000 a second
            t.expires_after(100ms);
            co_await t.async_wait(use_nothrow);
          }
        }
      },
      net::detached);
  io.run();
  std::printf("{\"connections\":%zu,\"connected\":%zu,\"failed\":%zu,\"closedByServer\":%zu,\"openAtEnd\":%zu}\n", n,
              counts.connected, counts.failed, counts.closedByServer, counts.openAtEnd);
  return 0;
}

// --- uploads ---------------------------------------------------------------

Task<void> oneUpload(tcp::endpoint to, net::ip::address source, std::string request, std::chrono::milliseconds over,
                     Outcome &out) {
  auto ex = co_await net::this_coro::executor;
  const auto start = Clock::now();
  beast::tcp_stream stream(ex);
  if (co_await connectFrom(stream.socket(), source, to)) co_return;
  constexpr std::size_t kPiece = 64 * 1024;
  const std::size_t pieces = (request.size() + kPiece - 1) / kPiece;
  net::steady_timer t(ex);
  bool broken = false;
  for (std::size_t i = 0; i < pieces && !broken; ++i) {
    auto piece = net::buffer(request.data() + i * kPiece, std::min(kPiece, request.size() - i * kPiece));
    stream.expires_after(60s);
    auto [e, n] = co_await net::async_write(stream, piece, use_nothrow);
    broken = bool(e);
    t.expires_at(start + over * static_cast<long>(i + 1) / static_cast<long>(pieces));
    co_await t.async_wait(use_nothrow);
  }
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  stream.expires_after(60s);
  auto [rerr, rn] = co_await http::async_read(stream, buffer, res, use_nothrow);
  if (!rerr) out.status = res.result_int();
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int uploads(const std::string &hostPort, const std::string &source, const std::string &token, std::size_t n, std::size_t mib,
            int seconds, int pid) {
  net::io_context io(1);
  const auto to = endpointOf(hostPort);
  const std::string request = chatRequest(token, mib << 20);
  std::vector<Outcome> outcomes(n);
  long peak = 0;
  for (std::size_t i = 0; i < n; ++i)
    net::co_spawn(io, oneUpload(to, sourceOf(source, i), request, std::chrono::seconds(seconds), outcomes[i]), net::detached);
  net::co_spawn(
      io,
      [&]() -> Task<void> {
        net::steady_timer t(io);
        // Samples during the uploads, then 10 s after they end.
        const auto end = Clock::now() + std::chrono::seconds(seconds + 70);
        while (Clock::now() < end) {
          peak = std::max(peak, rssKb(pid));
          bool all = std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome &o) { return o.ms > 0; });
          if (all) break;
          t.expires_after(100ms);
          co_await t.async_wait(use_nothrow);
        }
        t.expires_after(10s);
        co_await t.async_wait(use_nothrow);
      },
      net::detached);
  io.run();
  const long after = rssKb(pid);
  std::map<unsigned, int> byStatus;
  for (const auto &o : outcomes) ++byStatus[o.status];
  std::printf("{\"uploads\":%zu,\"mib\":%zu,\"peakRssMb\":%.0f,\"afterRssMb\":%.0f,\"byStatus\":{", n, mib, peak / 1024.0,
              after / 1024.0);
  bool first = true;
  for (auto [s, k] : byStatus) {
    std::printf("%s\"%u\":%d", first ? "" : ",", s, k);
    first = false;
  }
  std::printf("}}\n");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "upstream" && argc == 4) return upstream(std::stoi(argv[2]), argv[3]);
    if (mode == "latency" && argc == 7) return latency(argv[2], argv[3], argv[4], std::stoi(argv[5]), std::stoi(argv[6]));
    if (mode == "idle" && argc == 6) return hold(argv[2], argv[3], std::stoul(argv[4]), std::stoi(argv[5]), false);
    if (mode == "slowloris" && argc == 6) return hold(argv[2], argv[3], std::stoul(argv[4]), std::stoi(argv[5]), true);
    if (mode == "uploads" && argc == 9)
      return uploads(argv[2], argv[3], argv[4], std::stoul(argv[5]), std::stoul(argv[6]), std::stoi(argv[7]), std::stoi(argv[8]));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "attack_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: see the head of attack_bench.cpp\n");
  return 2;
}
