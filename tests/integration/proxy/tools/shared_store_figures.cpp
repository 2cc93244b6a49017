// Figures for the shared store (not a test), loopback only, one run: the
// same proxy build with its paid-work state in memory and in a real
// redis-server, in turns. For each, the latency of a paid call (a chat
// answered at once by the fake provider, and a fal submission with an
// X-Request-Id) over one kept-alive connection, p50 and p99, and with the
// store the store's calls per paid request (its own command counts).
//
//   shared_store_figures [CALLS]   (default 2000 of each kind per turn)
//
// Run it from a Release build (bench/proxy/run-shared-store-bench).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "proxy_process.h"
#include "support/redis_server.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

class Connection {
public:
  explicit Connection(unsigned short port) : _socket(_io) {
    _socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }
  unsigned send(Request request) {
    request.keep_alive(true);
    http::write(_socket, request);
    http::response_parser<http::string_body> parser;
    http::read(_socket, _buffer, parser);
    return parser.get().result_int();
  }

private:
  net::io_context _io;
  tcp::socket _socket;
  beast::flat_buffer _buffer;
};

// The store's counts of the scripts instances send it and of all commands
// it ran, the scripts' own included.
struct StoreCounts {
  long long calls = 0;
  long long commands = 0;
};

StoreCounts storeCounts(unsigned short port) {
  net::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(s, net::buffer(std::string("INFO commandstats\r\n")));
  std::string text;
  char chunk[4096];
  // A bulk reply: "$<length>\r\n<text>\r\n".
  std::size_t want = std::string::npos;
  while (want == std::string::npos || text.size() < want) {
    beast::error_code ec;
    std::size_t n = s.read_some(net::buffer(chunk), ec);
    if (ec) break;
    text.append(chunk, n);
    if (want == std::string::npos)
      if (auto end = text.find("\r\n"); end != std::string::npos) want = end + 2 + std::stoul(text.substr(1, end - 1));
  }
  StoreCounts out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("cmdstat_", 0) != 0) continue;
    const std::string name = line.substr(8, line.find(':') - 8);
    const auto at = line.find("calls=");
    if (at == std::string::npos) continue;
    const long long n = std::atoll(line.c_str() + at + 6);
    if (name == "info") continue;
    out.commands += n;
    // A retry's polls (HMGET) are not told apart from the scripts' own; none
    // here, where no submission waits for another.
    if (name == "evalsha" || name == "eval") out.calls += n;
  }
  return out;
}

struct Latency {
  double p50 = 0, p99 = 0;
  int failures = 0;
};

Latency measure(const std::function<Request(int)> &make, unsigned short port, int calls) {
  Connection c(port);
  std::vector<double> ms;
  Latency out;
  for (int i = 0; i < calls; ++i) {
    Request r = make(i);
    const auto start = SteadyClock::now();
    const unsigned status = c.send(std::move(r));
    ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    out.failures += status != 200;
  }
  std::sort(ms.begin(), ms.end());
  out.p50 = ms[ms.size() / 2];
  out.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return out;
}

} // namespace

int main(int argc, char **argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  orvel::test::RedisServer redis;
  if (!redis.available()) {
    std::fprintf(stderr, "redis-server is not installed\n");
    return 2;
  }
  auto backends = std::make_shared<Backends>();
  std::atomic<long> submits{0};
  backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
  });
  backends->upstream.on("/fal/", [&submits](FakeExchange &ex) -> Task<void> {
    char id[64];
    std::snprintf(id, sizeof id, "764cabcf-b745-4b3e-ae38-%012ld", ++submits);
    co_await ex.respond(200, json{{"request_id", id}}.dump());
  });
  ProxyHarness signer(backends);
  // Bounds out of the way: the figures are the cost of counting, not refusals.
  const Env open = {{"TEXT_CALLS_PER_MINUTE", "100000"},
                    {"FAL_SUBMITS_PER_MINUTE", "100000"},
                    {"PAID_CALLS_PER_ADDRESS_PER_MINUTE", "10000000"},
                    {"PAID_ACCOUNTS_PER_ADDRESS_PER_HOUR", "100000"},
                    {"ACCOUNT_STATUS_TTL_SECONDS", "3600"},
                    {"PROXY_THREADS", "2"}};
  Env shared = open;
  shared["SHARED_STORE_URL"] = redis.url();
  ProxyProcess memory(backends, open), store(backends, shared);
  if (!memory.port() || !store.port()) {
    std::fprintf(stderr, "a proxy did not start:\n%s\n%s\n", memory.output().c_str(), store.output().c_str());
    return 1;
  }
  int round = 0;
  auto chat = [&](int i) {
    return signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}},
                              "bench-" + std::to_string(i % 100));
  };
  auto submit = [&](int i) {
    Request r = signer.post("/proxyFal?action=submit&model=fal-ai%2Fsora-2%2Ftext-to-video",
                            R"({"prompt":"a cat","resolution":"720p","aspect_ratio":"16:9","duration":4})",
                            "bench-" + std::to_string(i % 100));
    r.set("X-Request-Id", "r" + std::to_string(round) + "-" + std::to_string(i));
    return r;
  };
  std::printf("%-8s %-14s %10s %10s %9s %22s\n", "turn", "state", "p50 ms", "p99 ms", "failures", "store calls / request");
  for (round = 1; round <= 2; ++round) {
    for (auto [name, make] : {std::pair<const char *, std::function<Request(int)>>{"chat", chat}, {"fal submit", submit}}) {
      for (bool useStore : {false, true}) {
        const StoreCounts before = storeCounts(redis.port());
        Latency l = measure(make, useStore ? store.port() : memory.port(), calls);
        // Releases are sent after the answer: let them land before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const StoreCounts after = storeCounts(redis.port());
        char perRequest[48] = "-";
        if (useStore)
          std::snprintf(perRequest, sizeof perRequest, "%.2f (%.1f commands)", double(after.calls - before.calls) / calls,
                        double(after.commands - before.commands) / calls);
        std::printf("%-8d %-14s %10.3f %10.3f %9d %22s   (%s)\n", round, useStore ? "shared store" : "in memory", l.p50, l.p99,
                    l.failures, perRequest, name);
      }
    }
  }
  return 0;
}
