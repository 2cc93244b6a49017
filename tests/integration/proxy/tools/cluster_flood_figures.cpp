// Figures for a flood of paid calls through the deployment proxy/run-cluster
// starts (not a test), loopback only, bounded in time: RATE chats a second
// for SECONDS from USERS users, each user on a kept-alive connection of its
// own from an address of its own (127.1.x.y), through nginx to three
// instances sharing a real redis-server; the fake provider answers at once.
// Prints the answers, the refusals by status, the latency of the answers
// and the store's CPU over the flood (utime+stime from /proc/PID/stat).
//
//   cluster_flood_figures [RATE] [SECONDS] [USERS]   (default 2000 20 1000)
//
// Run it from a Release build (bench/proxy/run-cluster-flood-bench).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "cluster_deployment.h"
#include "proxy_harness.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// One user's kept-alive connection to the balancer from its own address.
class UserConnection {
public:
  UserConnection(unsigned short port, std::string source) : _port(port), _source(std::move(source)), _socket(_io) {}

  // The status, 0 when the connection failed (it is opened again next time).
  unsigned send(Request request) {
    beast::error_code ec;
    if (!_socket.is_open()) {
      _socket.open(tcp::v4(), ec);
      if (!ec) _socket.bind(tcp::endpoint(net::ip::make_address(_source), 0), ec);
      if (!ec) _socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), _port), ec);
      if (ec) return fail("connect", ec);
    }
    request.keep_alive(true);
    http::write(_socket, request, ec);
    if (ec) return fail("write", ec);
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    http::read(_socket, _buffer, parser, ec);
    if (ec) return fail("read", ec);
    if (!parser.get().keep_alive()) close();
    return parser.get().result_int();
  }

  // Why connections failed: the step and the error.
  std::map<std::string, long> failures;

private:
  unsigned fail(const char *step, const beast::error_code &ec) {
    ++failures[std::string(step) + ": " + ec.message()];
    close();
    return 0;
  }
  void close() {
    beast::error_code ignored;
    _socket.close(ignored);
    _buffer.clear();
  }

  unsigned short _port;
  std::string _source;
  net::io_context _io;
  tcp::socket _socket;
  beast::flat_buffer _buffer;
};

// A process's CPU time so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')'); // the command name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) { // field 3 is the state
    if (i == 14) utime = std::atof(f.c_str());
    if (i == 15) {
      stime = std::atof(f.c_str());
      break;
    }
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Tally {
  std::map<unsigned, long> byStatus;
  std::map<std::string, long> failures;
  std::vector<double> answerMs;
  double worstLagMs = 0;
};

} // namespace

int main(int argc, char **argv) {
  const int rate = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const int users = argc > 3 ? std::atoi(argv[3]) : 1000;
  if (rate <= 0 || rate > 20000 || seconds <= 0 || seconds > 120 || users <= 0 || users > 60000) {
    std::fprintf(stderr, "usage: %s [RATE 1..20000] [SECONDS 1..120] [USERS 1..60000]\n", argv[0]);
    return 2;
  }
  for (const char *tool : {"redis-server", "nginx"})
    if (orvel::test::toolPath(tool).empty()) {
      std::fprintf(stderr, "%s is not installed (scripts/setup)\n", tool);
      return 2;
    }
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
  });
  ProxyHarness signer(backends);
  // The deployment's defaults for the bounds: the refusals are the figure.
  // The secrets are run-cluster's, made up for the run and shared.
  Env env = proxyEnvironment(*backends);
  env.erase("FAL_REQUEST_SECRET");
  env.erase("ACCOUNT_CODE_SECRET");
  env["PROXY_THREADS"] = "2";
  orvel::test::ClusterDeployment cluster(env);
  if (!cluster.port() || cluster.instances().size() != 3) {
    std::fprintf(stderr, "the deployment did not start:\n%s\n", cluster.output().c_str());
    return 1;
  }
  const pid_t store = cluster.storePid();

  // Tokens are made before the flood: signing is not the proxy's cost.
  std::vector<Request> requests;
  for (int u = 0; u < users; ++u)
    requests.push_back(signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}},
                                          "flood-" + std::to_string(u)));

  const int threads = std::min(users, 32);
  const long total = long(rate) * seconds;
  std::vector<Tally> tallies(threads);
  const double storeBefore = store > 0 ? cpuSeconds(store) : 0;
  const auto start = SteadyClock::now() + std::chrono::milliseconds(200);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      // Call k of the whole flood goes to user k % users, and each user's
      // calls to one thread (users t, t+threads, ...), so a user has one
      // connection: calls striding over the threads would open one for every
      // user on each thread, thousands, more than the balancer holds, and it
      // closes idle ones under the calls about to be sent on them.
      std::map<int, std::unique_ptr<UserConnection>> connections;
      Tally &tally = tallies[t];
      for (long k = 0; k < total; ++k) {
        const int user = int(k % users);
        if (user % threads != t) continue;
        // Open loop: call k is due at k / rate seconds, whatever came before.
        const auto due = start + std::chrono::nanoseconds(k * 1'000'000'000L / rate);
        std::this_thread::sleep_until(due);
        auto &c = connections[user];
        if (!c)
          c = std::make_unique<UserConnection>(cluster.port(),
                                               "127.1." + std::to_string(user / 250) + "." + std::to_string(user % 250 + 1));
        const auto sent = SteadyClock::now();
        tally.worstLagMs = std::max(tally.worstLagMs, std::chrono::duration<double, std::milli>(sent - due).count());
        const unsigned status = c->send(requests[user]);
        ++tally.byStatus[status];
        if (status == 200) tally.answerMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count());
      }
      for (auto &[user, c] : connections)
        for (auto &[why, n] : c->failures) tally.failures[why] += n;
    });
  for (auto &w : workers) w.join();
  const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
  const double storeCpu = store > 0 ? cpuSeconds(store) - storeBefore : 0;

  Tally all;
  for (auto &t : tallies) {
    for (auto [status, n] : t.byStatus) all.byStatus[status] += n;
    for (auto &[why, n] : t.failures) all.failures[why] += n;
    all.answerMs.insert(all.answerMs.end(), t.answerMs.begin(), t.answerMs.end());
    all.worstLagMs = std::max(all.worstLagMs, t.worstLagMs);
  }
  std::sort(all.answerMs.begin(), all.answerMs.end());
  auto at = [&](double q) {
    return all.answerMs.empty() ? 0.0 : all.answerMs[std::min(all.answerMs.size() - 1, std::size_t(all.answerMs.size() * q))];
  };
  std::printf("flood: %ld chats from %d users in %.1f s (%.0f a second asked, "
              "%.0f done; worst start lag %.1f ms)\n",
              total, users, wall, double(rate), total / wall, all.worstLagMs);
  for (auto [status, n] : all.byStatus)
    std::printf("  status %3u%s: %ld\n", status, status == 0 ? " (connection failed)" : "", n);
  for (auto &[why, n] : all.failures) std::printf("    failed at %s: %ld\n", why.c_str(), n);
  std::printf("  answers' latency: p50 %.2f ms, p99 %.2f ms\n", at(0.5), at(0.99));
  std::printf("  fake provider calls: %zu\n", backends->upstream.count("/anthropic"));
  std::printf("  store CPU: %.2f s over %.1f s (%.1f%% of one core)\n", storeCpu, wall, 100 * storeCpu / wall);
  return 0;
}
