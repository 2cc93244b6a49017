// Load tool of the proxy benchmark.
//   make-keys DIR PROJECT       key set and tokens for the fake upstream and the streams
//   run LABEL HOST:PORT STREAMS RAMP_S HOLD_S TOKENS_FILE PIDS OUT_JSON
//                               holds STREAMS event streams open, measures per-event
//                               latency, and the memory and CPU of PIDS (comma list)
//   summarize DIRECT PROXY NGINX  prints the comparison
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_keys.h"
#include "net.h"

using namespace orvel::proxy;
using Clock = std::chrono::steady_clock;

namespace {

// Current steady-clock time in ns, the clock against which each event's "t" stamp is compared.
long long monotonicNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Empty items are skipped, so doubled or trailing commas are accepted; a non-numeric item makes
// stoi throw.
std::vector<int> parsePids(const std::string &list) {
  std::vector<int> pids;
  std::stringstream ss(list);
  for (std::string item; std::getline(ss, item, ',');)
    if (!item.empty()) pids.push_back(std::stoi(item));
  return pids;
}

// Sums VmRSS over the listed processes; a process whose status cannot be read adds nothing.
long rssKb(const std::vector<int> &pids) {
  long total = 0;
  for (int pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) total += std::stol(line.substr(6));
  }
  return total;
}

double cpuSeconds(const std::vector<int> &pids) {
  double total = 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (int pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::stringstream ss(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (ss >> field) fields.push_back(field);
    // utime and stime are fields 14 and 15 of the whole line.
    if (fields.size() > 12) total += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
  }
  return total;
}

// State shared by drive and every stream coroutine, all on one io_context thread, so the counters
// are plain ints. lastEvent is indexed by stream number, a default time_point meaning no event
// yet; measuring limits latency samples to the hold, and stopping keeps the final close from
// counting as broken streams.
struct Run {
  tcp::endpoint target;
  std::string host;
  std::vector<std::string> tokens;
  bool measuring = false;
  bool stopping = false;
  std::vector<int> latencyUs;
  std::vector<Clock::time_point> lastEvent;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  int connectFailures = 0, statusFailures = 0, brokenStreams = 0, established = 0;
};

// Stream i uses token i modulo the token count, so 1000 tokens over 10,000 streams serve 10
// streams each; i fills the last 12 digits of the request id, zero-padded. Host is the HOST:PORT
// argument as given.
std::string requestText(const Run &run, int i) {
  const std::string body =
      R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":"Tell me a story about a lighthouse."}],)"
      R"("system":"You are a helpful AI assistant.","max_tokens":64000,"stream":true})";
  char id[40];
  std::snprintf(id, sizeof id, "2f1b8c3e-1d7a-4c59-9a59-%012d", i);
  return "POST /proxyText HTTP/1.1\r\nHost: " + run.host +
         "\r\nContent-Type: application/json; charset=utf-8\r\nAuthorization: Bearer " +
         run.tokens[static_cast<size_t>(i) % run.tokens.size()] + "\r\nX-Request-Id: " + id +
         "\r\nX-Platform: macos\r\nanthropic-version: 2023-06-01\r\nX-Provider: anthropic\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Connect and write errors both count as connectFailures; a header read error or a status other
// than 200 counts as a statusFailure.
Task<void> stream(Run &run, int i) {
  auto &socket = *run.sockets[static_cast<size_t>(i)];
  auto [cerr] = co_await socket.async_connect(run.target, use_nothrow);
  if (cerr) {
    ++run.connectFailures;
    co_return;
  }
  std::string request = requestText(run, i);
  if (std::get<0>(co_await net::async_write(socket, net::buffer(request), use_nothrow))) {
    ++run.connectFailures;
    co_return;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  if (std::get<0>(co_await http::async_read_header(socket, buffer, parser, use_nothrow)) || parser.get().result_int() != 200) {
    ++run.statusFailures;
    co_return;
  }
  ++run.established;
  char piece[4096];
  std::string pending;
  while (!parser.is_done()) {
    // Each pass hands the parser the whole 4096-byte piece; the size left over afterwards tells
    // how many body bytes were written into it.
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    auto [ec, n] = co_await http::async_read_some(socket, buffer, parser, use_nothrow);
    (void)n;
    // need_buffer only means the piece is full, so reading continues; any other error ends the
    // stream.
    if (ec && ec != http::error::need_buffer) break;
    pending.append(piece, sizeof piece - parser.get().body().size);
    // Events end with a blank line; each complete event with a "t" stamp before its end gives one
    // latency sample, now minus the stamp in µs: a stamp of 1,000,000,000 read at 1,000,250,000 ns
    // gives 250 µs.
    for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
      const long long now = monotonicNs();
      auto t = pending.find("\"t\":");
      if (t != std::string::npos && t < end) {
        long long sent = std::stoll(pending.substr(t + 4));
        run.lastEvent[static_cast<size_t>(i)] = Clock::now();
        if (run.measuring) run.latencyUs.push_back(static_cast<int>((now - sent) / 1000));
      }
      // Drops the finished event and its separator; a partial event stays in `pending` for the
      // next read.
      pending.erase(0, end + 2);
    }
  }
  // A stream that ends before drive starts closing sockets counts as broken.
  if (!run.stopping) ++run.brokenStreams;
}

Task<void> pause(std::chrono::milliseconds d) {
  net::steady_timer t(co_await net::this_coro::executor, d);
  co_await t.async_wait(use_nothrow);
}

// nth_element places rank floor(p * n), clamped to n - 1, without a full sort, so p = 1.0 gives
// the maximum; an empty vector gives -1. Reordering v does not disturb later calls, as each
// selects its own rank.
int percentile(std::vector<int> &v, double p) {
  if (v.empty()) return -1;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// Opens the streams over the ramp in 20 ms batches, rampS * 50 of them, at least one. Batch b
// opens up to streams * (b + 1) / batches, computed in long long: 10,000 streams over 10 s give
// 500 batches of 20, and the last batch always ends exactly at `streams`.
Task<void> drive(Run &run, int streams, int rampS, int holdS, std::vector<int> pids, nlohmann::json &out) {
  const long rssIdle = rssKb(pids);
  // Open the streams evenly over the ramp, in batches every 20 ms.
  const int batches = std::max(1, rampS * 50);
  int opened = 0;
  for (int b = 0; b < batches; ++b) {
    const int until = static_cast<int>(static_cast<long long>(streams) * (b + 1) / batches);
    for (; opened < until; ++opened) net::co_spawn(co_await net::this_coro::executor, stream(run, opened), net::detached);
    co_await pause(std::chrono::milliseconds(20));
  }
  co_await pause(std::chrono::seconds(3)); // let the last streams settle

  // Memory is sampled halfway through the hold; CPU covers the whole hold, and CPU seconds over
  // wall seconds give percent of one core.
  run.measuring = true;
  const double cpuStart = cpuSeconds(pids);
  const auto holdStart = Clock::now();
  co_await pause(std::chrono::milliseconds(holdS * 500));
  const long rssLoad = rssKb(pids);
  co_await pause(std::chrono::milliseconds(holdS * 500));
  const double cpuUsed = cpuSeconds(pids) - cpuStart;
  const double wall = std::chrono::duration<double>(Clock::now() - holdStart).count();
  run.measuring = false;

  int healthy = 0;
  // A stream counts as healthy when its last stamped event arrived within the past 3 s.
  const auto fresh = Clock::now() - std::chrono::seconds(3);
  for (const auto &t : run.lastEvent)
    if (t > fresh) ++healthy;

  out["streams"] = streams;
  out["established"] = run.established;
  out["healthy"] = healthy;
  out["connect_failures"] = run.connectFailures;
  out["status_failures"] = run.statusFailures;
  out["broken"] = run.brokenStreams;
  out["events"] = run.latencyUs.size();
  out["latency_us"] = {{"p50", percentile(run.latencyUs, 0.50)},
                       {"p90", percentile(run.latencyUs, 0.90)},
                       {"p99", percentile(run.latencyUs, 0.99)},
                       {"max", percentile(run.latencyUs, 1.0)}};
  out["rss_idle_kb"] = rssIdle;
  out["rss_load_kb"] = rssLoad;
  // Memory per stream is the growth from idle to mid-hold divided by healthy streams, 0 when none
  // are healthy.
  out["kb_per_stream"] = healthy > 0 ? static_cast<double>(rssLoad - rssIdle) / healthy : 0.0;
  out["cpu_percent"] = wall > 0 ? 100.0 * cpuUsed / wall : 0.0;

  // stopping is set before the sockets close, so streams ended by the close are not counted as
  // broken; closing ends their pending reads, letting io.run() in run() return.
  run.stopping = true;
  for (auto &s : run.sockets) {
    beast::error_code ec;
    s->close(ec);
  }
}

// One key and 1000 tokens: the certificate map goes to keyset.json and the tokens to tokens.txt,
// one per line.
int makeKeys(const std::string &dir, const std::string &project) {
  auto creds = orvel::proxy::bench::makeCredentials(project, 1000);
  std::ofstream(dir + "/keyset.json") << creds.keySetJson;
  std::ofstream tokens(dir + "/tokens.txt");
  for (const auto &t : creds.tokens) tokens << t << "\n";
  return 0;
}

// Arguments are read by position as in the usage text. The host part before the last ':' must be
// an IP address literal for make_address, and all sockets are created up front so stream i keeps
// its index. The JSON is written once io.run() returns, after drive has closed every socket.
int run(char **argv) {
  Run r;
  const std::string label = argv[2];
  const std::string hostPort = argv[3];
  const int streams = std::stoi(argv[4]);
  const int rampS = std::stoi(argv[5]);
  const int holdS = std::stoi(argv[6]);
  std::ifstream tokens(argv[7]);
  for (std::string line; std::getline(tokens, line);)
    if (!line.empty()) r.tokens.push_back(line);
  if (r.tokens.empty()) {
    std::fprintf(stderr, "no tokens\n");
    return 2;
  }
  auto pids = parsePids(argv[8]);
  auto colon = hostPort.rfind(':');
  r.host = hostPort;
  r.target = tcp::endpoint(net::ip::make_address(hostPort.substr(0, colon)),
                           static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1))));

  net::io_context io(1);
  for (int i = 0; i < streams; ++i) r.sockets.push_back(std::make_unique<tcp::socket>(io));
  r.lastEvent.assign(static_cast<size_t>(streams), Clock::time_point());
  nlohmann::json out;
  out["label"] = label;
  net::co_spawn(io, drive(r, streams, rampS, holdS, pids, out), net::detached);
  io.run();
  std::ofstream(argv[9]) << out.dump(2) << "\n";
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

// parse throws on a missing or malformed file, ending the summary.
nlohmann::json load(const char *path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Added latency is a target's percentile minus the direct run's, so the direct row shows 0. Ratios
// floor added latency at 1 µs and the third target's memory at 0.001 KiB, avoiding division by
// zero: +300 µs against +200 µs gives 1.50x.
int summarize(char **argv) {
  auto direct = load(argv[2]);
  auto proxy = load(argv[3]);
  auto nginx = load(argv[4]);
  auto added = [&](const nlohmann::json &j, const char *p) {
    return j["latency_us"][p].get<int>() - direct["latency_us"][p].get<int>();
  };
  std::printf("\n%-12s %9s %9s %9s %9s %11s %11s %8s\n", "target", "streams", "p50 us", "p99 us", "+p50 us", "+p99 us",
              "KiB/stream", "CPU %");
  for (const auto *j : {&direct, &proxy, &nginx}) {
    std::printf("%-12s %9d %9d %9d %9d %11d %11.1f %8.1f\n", (*j)["label"].get<std::string>().c_str(), (*j)["healthy"].get<int>(),
                (*j)["latency_us"]["p50"].get<int>(), (*j)["latency_us"]["p99"].get<int>(), added(*j, "p50"), added(*j, "p99"),
                (*j)["kb_per_stream"].get<double>(), (*j)["cpu_percent"].get<double>());
  }
  const double memRatio = proxy["kb_per_stream"].get<double>() / std::max(0.001, nginx["kb_per_stream"].get<double>());
  const double latRatio = static_cast<double>(std::max(1, added(proxy, "p50"))) / std::max(1, added(nginx, "p50"));
  const double latRatio99 = static_cast<double>(std::max(1, added(proxy, "p99"))) / std::max(1, added(nginx, "p99"));
  std::printf("\nproxy/nginx: memory per stream %.2fx, added latency p50 %.2fx, p99 %.2fx (goal: at most 1.5x)\n", memRatio,
              latRatio, latRatio99);
  std::printf("proxy held %d of %d streams on 2 threads (goal: 10000)\n", proxy["healthy"].get<int>(),
              proxy["streams"].get<int>());
  return 0;
}

} // namespace

// Each mode needs its exact argument count; anything else prints the usage and returns 2.
int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-keys" && argc == 4) return makeKeys(argv[2], argv[3]);
  if (mode == "run" && argc == 10) return run(argv);
  if (mode == "summarize" && argc == 5) return summarize(argv);
  std::fprintf(stderr,
               "usage: %s make-keys DIR PROJECT | run LABEL HOST:PORT STREAMS RAMP_S HOLD_S TOKENS PIDS OUT |"
               " summarize DIRECT PROXY NGINX\n",
               argv[0]);
  return 2;
}
