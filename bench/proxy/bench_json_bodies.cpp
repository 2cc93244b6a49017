// What hostile JSON bodies cost orvel-proxy, for one or more builds of it in
// one run, loopback only, every load bounded in count and time:
//   - CPU time for one object of 40,000, 80,000 and 320,000 keys;
//   - the latency of small legitimate requests, alone and while 8 senders
//     keep a 320,000-key body in flight for WINDOW_S seconds;
//   - peak and after-burst resident memory for one 25 MiB body of `{}`
//     values, and for 8 at once (each case on a fresh process).
//
//   orvel_proxy_bench_json LABEL=PROXY_BINARY [LABEL=PROXY_BINARY ...]
//
// Knobs (environment): WINDOW_S (10), ATTACK_TIMEOUT_S (400: a request still
// unanswered then is reported as such), LEGIT (100 requests for the
// baseline). Each proxy runs on 2 threads with its address space capped at
// 10 GiB; the 8-body memory case is skipped when the machine has less than
// 10 GiB available. Use Release builds.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_keys.h"
#include "net.h"

using namespace orvel::proxy;
using Clock = std::chrono::steady_clock;

namespace {

// Project ID used both in the proxy's environment and as the issuer and audience of the signed
// tokens, so the two carry the same value.
constexpr const char *kProject = "orvel-bench";

// An unset or empty variable gives `fallback`; text that atoi cannot parse gives 0, not the
// fallback.
int knob(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// --- A fake provider: reads each request whole and answers a small JSON.

class Upstream {
public:
  // Binds an ephemeral loopback port (0 lets the kernel choose, and port() reports the choice) and
  // runs the accept loop on one background thread until the destructor stops the context.
  explicit Upstream(std::string keySet) : _keySet(std::move(keySet)), _acceptor(_io, {net::ip::make_address("127.0.0.1"), 0}) {
    net::co_spawn(_io, accept(), net::detached);
    _thread = std::thread([this] { _io.run(); });
  }
  // Stopping the context first makes run() return on the background thread, so the join cannot
  // wait forever.
  ~Upstream() {
    _io.stop();
    _thread.join();
  }
  unsigned short port() const { return _acceptor.local_endpoint().port(); }

private:
  // Spawns one detached serve coroutine per connection; an accept error, such as the acceptor
  // being closed, ends the loop.
  Task<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await _acceptor.async_accept(use_nothrow);
      if (ec) co_return;
      net::co_spawn(_io, serve(std::move(socket)), net::detached);
    }
  }
  // Answers keep-alive requests on one connection in turn. The buffer outlives each round so bytes
  // read past one request are kept for the next, and a fresh parser is needed per round because a
  // Beast parser reads a single message.
  Task<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Up to 64 MiB is accepted, above the 25 MiB bodies the benchmark sends; a larger body fails
      // the read and drops the connection.
      parser.body_limit(64u * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_nothrow);
      (void)n;
      if (ec) co_return;
      http::response<http::string_body> res{http::status::ok, 11};
      res.set(http::field::content_type, "application/json");
      // A GET is answered with the certificate map; any other method gets a fixed minimal message
      // reply.
      res.body() = parser.get().method() == http::verb::get ? _keySet : R"({"type":"message","content":[]})";
      if (parser.get().method() == http::verb::get) res.set(http::field::cache_control, "public, max-age=3600");
      res.keep_alive(parser.get().keep_alive());
      res.prepare_payload();
      // The connection ends on a write error or when either side asked to close it.
      if (std::get<0>(co_await http::async_write(stream, res, use_nothrow)) || !res.keep_alive()) co_return;
    }
  }

  // _io is declared before _acceptor because the acceptor is built on it; declaration order, not
  // the initializer list, decides construction order.
  std::string _keySet;
  net::io_context _io;
  tcp::acceptor _acceptor;
  std::thread _thread;
};

// --- The proxy under test, as a child process.

struct ProcStatus {
  // Current and peak resident size in kB from /proc status; each stays 0 when its line is not
  // found.
  long rssKb = 0, peakKb = 0;
};

class Proxy {
public:
  // Starts the binary with only the listed environment and its output sent to a temporary log,
  // then polls that log every 25 ms, up to 400 times (10 s), for a JSON line whose message is
  // "listening" and takes its port. PORT=0 lets the child pick its port; port() stays 0 when none
  // was reported, which callers read as a failed start.
  Proxy(const std::string &binary, unsigned short upstreamPort) {
    const std::string up = "http://127.0.0.1:" + std::to_string(upstreamPort);
    std::vector<std::string> env = {"PORT=0",
                                    "BIND_ADDRESS=127.0.0.1",
                                    "PROXY_THREADS=2",
                                    std::string("FIREBASE_PROJECT_ID=") + kProject,
                                    "FIREBASE_PROJECT_NUMBER=1",
                                    "APP_CHECK_POLICY=optional",
                                    "ANTHROPIC_API_KEY=bench-key",
                                    "ANTHROPIC_BASE_URL=" + up,
                                    "ID_TOKEN_KEYS_URL=" + up + "/keys",
                                    "FAL_REQUEST_SECRET=bench-secret-0123456789",
                                    "ACCOUNT_CODE_SECRET=bench-code-secret-0123456789"};
    // envp points into the strings of `env`, so `env` must outlive the posix_spawn call.
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char path[] = "/tmp/orvel-bench-json-XXXXXX";
    const int fd = mkstemp(path);
    _log = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    // The cap is inherited by the child: a build that grows past it fails
    // its allocations instead of taking the machine's memory.
    struct rlimit old {};
    getrlimit(RLIMIT_AS, &old);
    struct rlimit cap = old;
    // The soft limit becomes the smaller of the hard limit and 10 GiB (10 << 30 = 10,737,418,240
    // bytes), since an unprivileged process cannot raise it past the hard limit.
    cap.rlim_cur = std::min<rlim_t>(old.rlim_max, rlim_t(10) << 30);
    setrlimit(RLIMIT_AS, &cap);
    std::string exe = binary;
    char *argv[] = {exe.data(), nullptr};
    // On failure _pid stays -1: the polling loop is skipped, port() returns 0 and the destructor
    // kills nothing.
    if (posix_spawn(&_pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) _pid = -1;
    // The cap is lowered on this process only around the spawn; restoring it here keeps the
    // benchmark itself uncapped.
    setrlimit(RLIMIT_AS, &old);
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own duplicates of the descriptor; the log is read back later by its
    // path.
    close(fd);
    for (int i = 0; i < 400 && _pid > 0 && !_port; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::ifstream in(_log);
      for (std::string line; std::getline(in, line);) {
        // With exceptions off, a line that is not JSON yields a discarded value rather than
        // throwing, so plain-text log lines are passed over.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("message", "") == "listening") _port = j["port"].get<unsigned short>();
      }
    }
  }
  // SIGKILL and then waitpid reap the child, so its memory is released before the next case starts
  // a new process.
  ~Proxy() {
    if (_pid > 0) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
    std::remove(_log.c_str());
  }
  unsigned short port() const { return _port; }

  // Parses /proc/PID/stat after the last ')', because the command name in parentheses may hold
  // spaces. The text after ") " starts at field 3, so f[11] and f[12] are fields 14 and 15, user
  // and system time in clock ticks; e.g. 250 + 50 ticks at 100 per second give 3.0 s. Returns 0
  // when the file is unreadable or too short.
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(_pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    if (f.size() < 13) return 0;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // VmRSS is the current resident size and VmHWM its high-water mark; stol skips the spaces after
  // the colon and stops before " kB".
  ProcStatus status() const {
    ProcStatus s;
    std::ifstream in("/proc/" + std::to_string(_pid) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::stol(line.substr(6));
      if (line.rfind("VmHWM:", 0) == 0) s.peakKb = std::stol(line.substr(6));
    }
    return s;
  }
  // On Linux, writing 5 to clear_refs resets the peak resident size to the current one, so a later
  // VmHWM covers only what follows.
  void resetPeak() const { std::ofstream("/proc/" + std::to_string(_pid) + "/clear_refs") << "5"; }

private:
  pid_t _pid = -1;
  unsigned short _port = 0;
  std::string _log;
};

// --- Clients.

struct Result {
  // Zero covers a timeout as well as any connect, write or read error.
  unsigned status = 0; // 0: no answer in time
  double seconds = 0;
};

// Connects, writes the prepared bytes as they are and reads one response, with the single
// expires_after deadline spanning all three steps. seconds counts from before the connect, so it
// includes connection setup, and is filled in even when the exchange fails.
Task<Result> exchange(unsigned short port, std::shared_ptr<const std::string> request, std::chrono::seconds timeout) {
  const auto started = Clock::now();
  beast::tcp_stream stream(co_await net::this_coro::executor);
  stream.expires_after(timeout);
  Result r;
  auto [cec] = co_await stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), use_nothrow);
  if (!cec && !std::get<0>(co_await net::async_write(stream, net::buffer(*request), use_nothrow))) {
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    if (!std::get<0>(co_await http::async_read(stream, buffer, res, use_nothrow))) r.status = res.result_int();
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  co_return r;
}

// Connection: close gives each exchange its own connection; Content-Length is the body's byte
// count.
std::shared_ptr<const std::string> textRequest(const std::string &token, const std::string &body) {
  return std::make_shared<const std::string>(
      "POST /proxyText HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
      "\r\nX-Provider: anthropic\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// A message body left without its closing brace, so callers can append members before closing it;
// kHead + "}" is the small legitimate body.
const std::string kHead = R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":"Hello"}])";

// Appends `keys` members of the form "kN":0 and closes the object. The 12 bytes reserved per key
// match the longest member: `,"k319999":0` is 12 bytes.
std::string manyKeys(int keys) {
  std::string body = kHead;
  body.reserve(body.size() + static_cast<std::size_t>(keys) * 12);
  for (int i = 0; i < keys; ++i) body += ",\"k" + std::to_string(i) + "\":0";
  return body + "}";
}

// A body of just under 25 MiB of empty objects.
std::string emptyObjects() {
  // The loop adds ",{}" (3 bytes) only while size + 5 stays under the target, leaving room for the
  // closing "]}", so the body ends below 25 MiB; each {} is one element of the messages array.
  const std::size_t target = 25u * 1024 * 1024 - 64;
  std::string body = R"({"model":"claude-sonnet-4-6","messages":[{})";
  while (body.size() + 5 < target) body += ",{}";
  return body + "]}";
}

// Runs one coroutine to completion on a fresh io_context in the calling thread; future.get()
// returns its value or rethrows its exception.
template <class T> T run(Task<T> task) {
  net::io_context io;
  auto future = net::co_spawn(io, std::move(task), net::use_future);
  io.run();
  return future.get();
}

struct Latency {
  int count = 0, late = 0;
  double p50 = 0, p99 = 0, max = 0;
};

// Sorts the samples in place and takes nearest-rank percentiles at index floor(p * n), clamped to
// n - 1, converted from seconds to ms; with 100 samples p50 is s[50] and p99 is s[99], which is
// also the maximum.
Latency summarize(std::vector<double> &s, int late) {
  Latency l;
  l.count = static_cast<int>(s.size());
  l.late = late;
  if (s.empty()) return l;
  std::sort(s.begin(), s.end());
  auto at = [&](double p) { return s[std::min(s.size() - 1, static_cast<std::size_t>(p * static_cast<double>(s.size())))]; };
  l.p50 = at(0.5) * 1000;
  l.p99 = at(0.99) * 1000;
  l.max = s.back() * 1000;
  return l;
}

Task<void> pause(std::chrono::milliseconds d) {
  net::steady_timer t(co_await net::this_coro::executor, d);
  co_await t.async_wait(use_nothrow);
}

// Legitimate requests one after another, `gap` apart, until `until`
// (or `count` of them when `until` is unset).
Task<Latency> legit(unsigned short port, std::shared_ptr<const std::string> request, int count, Clock::time_point until,
                    std::chrono::milliseconds gap) {
  std::vector<double> samples;
  int late = 0;
  // A nonzero count sends exactly that many and ignores `until`; count 0 sends until the deadline.
  // Anything other than 200 within 30 s counts as late, and every request, answered or not, is
  // followed by `gap`.
  for (int i = 0; count ? i < count : Clock::now() < until; ++i) {
    Result r = co_await exchange(port, request, std::chrono::seconds(30));
    if (r.status == 200) samples.push_back(r.seconds);
    else ++late;
    co_await pause(gap);
  }
  co_return summarize(samples, late);
}

struct AttackTally {
  int sent = 0, answered = 0;
};

Task<void> attacker(unsigned short port, std::shared_ptr<const std::string> request, Clock::time_point until,
                    AttackTally &tally) {
  // Sends one body after another. Each gets the time left in the window, truncated to whole
  // seconds, plus 1 s (4.7 s left gives 5 s), so an unanswered body is held until just past the
  // window's end. The eight senders share `tally` but run on one thread, so plain ints suffice.
  while (Clock::now() < until) {
    ++tally.sent;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - Clock::now()) + std::chrono::seconds(1);
    Result r = co_await exchange(port, request, left);
    if (r.status) ++tally.answered;
  }
}

struct UnderAttack {
  Latency latency;
  AttackTally tally;
};

// The senders run on a thread of their own, so that writing their bodies
// does not delay the legitimate client.
UnderAttack legitUnderAttack(unsigned short port, std::shared_ptr<const std::string> good, std::shared_ptr<const std::string> bad,
                             std::chrono::seconds window) {
  UnderAttack out;
  const auto until = Clock::now() + window;
  net::io_context attackIo;
  // Every sender updates `out.tally` by reference; `out` lives until the join below.
  for (int i = 0; i < 8; ++i) net::co_spawn(attackIo, attacker(port, bad, until, out.tally), net::detached);
  std::thread senders([&] { attackIo.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the bodies are in flight
  // The legitimate client runs on this thread's own io_context, 100 ms apart, until the same
  // deadline; the join then waits for senders whose last body may run up to 1 s past it.
  out.latency = run(legit(port, good, 0, until, std::chrono::milliseconds(100)));
  senders.join();
  return out;
}

// Starts n exchanges at once on the current executor and checks every 20 ms until all have
// finished. The spawned lambdas capture `results` and `done` by reference, which holds only
// because this loop keeps the frame alive until each one has written its slot.
Task<std::vector<Result>> burst(unsigned short port, std::shared_ptr<const std::string> request, int n,
                                std::chrono::seconds timeout) {
  auto ex = co_await net::this_coro::executor;
  std::vector<Result> results(static_cast<std::size_t>(n));
  int done = 0;
  for (int i = 0; i < n; ++i)
    net::co_spawn(
        ex,
        [&, i]() -> Task<void> {
          results[static_cast<std::size_t>(i)] = co_await exchange(port, request, timeout);
          ++done;
        },
        net::detached);
  while (done < n) co_await pause(std::chrono::milliseconds(20));
  co_return results;
}

// MemAvailable in kB; 0 when the line is missing, which makes the caller skip the 8-body case.
long availableKb() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("MemAvailable:", 0) == 0) return std::stol(line.substr(13));
  return 0;
}

void printLatency(const char *what, const Latency &l) {
  std::printf("  %-44s p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms  (%d answered, %d failed or over 30 s)\n", what, l.p50, l.p99,
              l.max, l.count, l.late);
}

// The memory a burst of `n` bodies costs a fresh process.
void memoryCase(const std::string &binary, unsigned short upstream, const std::string &token,
                const std::shared_ptr<const std::string> &request, int n, std::chrono::seconds timeout) {
  // Each memory case gets a new process, so memory left over from earlier cases does not enter its
  // figures.
  Proxy proxy(binary, upstream);
  if (!proxy.port()) {
    std::printf("  the proxy did not start\n");
    return;
  }
  // One small request first, so the key set is fetched and the process warm.
  run(exchange(proxy.port(), textRequest(token, kHead + "}"), std::chrono::seconds(30)));
  const ProcStatus idle = proxy.status();
  // The idle size is read before the peak is reset, and the reset and the CPU reading come after
  // the warm-up, so peak and CPU cover the burst alone.
  proxy.resetPeak();
  const double cpu = proxy.cpuSeconds();
  const auto results = run(burst(proxy.port(), request, n, timeout));
  const double cpuUsed = proxy.cpuSeconds() - cpu;
  const ProcStatus peak = proxy.status();
  // The reading 3 s later shows how much of the peak the process still holds once the bodies are
  // answered.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const ProcStatus after = proxy.status();
  std::string statuses;
  double slowest = 0;
  for (const auto &r : results) {
    statuses += (statuses.empty() ? "" : ",") + (r.status ? std::to_string(r.status) : std::string("none"));
    slowest = std::max(slowest, r.seconds);
  }
  // kB divided by 1024 gives MiB, printed as MB.
  std::printf("  %d x 25 MiB of {}: idle %6ld MB, peak %6ld MB, 3 s after %6ld MB; CPU %6.2f s, slowest %6.2f s, "
              "status %s\n",
              n, idle.rssKb / 1024, peak.peakKb / 1024, after.rssKb / 1024, cpuUsed, slowest, statuses.c_str());
}

// Measures one build in three phases, each on a new proxy process: CPU per many-key body, latency
// alone and under attack, then memory. Only a failed start of the first process ends it early.
void measure(const std::string &label, const std::string &binary, unsigned short upstream, const std::string &token) {
  const auto attackTimeout = std::chrono::seconds(knob("ATTACK_TIMEOUT_S", 400));
  const auto window = std::chrono::seconds(knob("WINDOW_S", 10));
  std::printf("\n== %s (%s)\n", label.c_str(), binary.c_str());
  const auto good = textRequest(token, kHead + "}");
  {
    Proxy proxy(binary, upstream);
    if (!proxy.port()) {
      std::printf("  the proxy did not start\n");
      return;
    }
    // A warm-up request first, so the key-set fetch is not counted in the CPU figures.
    run(exchange(proxy.port(), good, std::chrono::seconds(30)));
    // Each body is sent again while that takes under 2 s, up to 10 times,
    // for a figure finer than the clock's ticks.
    for (int keys : {40000, 80000, 320000}) {
      const auto request = textRequest(token, manyKeys(keys));
      const double before = proxy.cpuSeconds();
      const auto started = Clock::now();
      Result r;
      int sent = 0;
      do {
        r = run(exchange(proxy.port(), request, attackTimeout));
        ++sent;
      } while (r.status && sent < 10 && Clock::now() - started < std::chrono::seconds(2));
      // The CPU delta is averaged over the bodies sent; r.seconds is the last body's time only.
      const double cpu = (proxy.cpuSeconds() - before) / sent;
      std::printf("  %7d keys (%4.1f MB): CPU %8.3f s per body, answered in %8.3f s, status %s (%d sent)\n", keys,
                  static_cast<double>(request->size()) / 1e6, cpu, r.seconds,
                  r.status ? std::to_string(r.status).c_str() : "none in time", sent);
    }
  }
  {
    Proxy proxy(binary, upstream);
    run(exchange(proxy.port(), good, std::chrono::seconds(30)));
    printLatency("legitimate requests alone",
                 run(legit(proxy.port(), good, knob("LEGIT", 100), {}, std::chrono::milliseconds(10))));
    const auto attack = legitUnderAttack(proxy.port(), good, textRequest(token, manyKeys(320000)), window);
    printLatency("while 8 senders keep 320,000 keys in flight", attack.latency);
    std::printf("  %-44s %d sent, %d answered in the %lld s window\n", "attack bodies", attack.tally.sent, attack.tally.answered,
                static_cast<long long>(window.count()));
  }
  // One 25 MiB request is built once and shared by both memory cases.
  const auto body = textRequest(token, emptyObjects());
  memoryCase(binary, upstream, token, body, 1, attackTimeout);
  // 10 GiB expressed in kB, the same amount as each proxy's address-space cap.
  if (availableKb() < 10L * 1024 * 1024) std::printf("  8 x 25 MiB: skipped, less than 10 GiB available\n");
  else memoryCase(binary, upstream, token, body, 8, attackTimeout);
}

} // namespace

// Ignoring SIGPIPE turns a write to a connection the proxy has closed into an error instead of
// killing the process; line buffering prints each result as soon as it is complete. One upstream
// and one token serve every build.
int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LABEL=PROXY_BINARY [LABEL=PROXY_BINARY ...]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  auto creds = orvel::proxy::bench::makeCredentials(kProject, 1);
  Upstream upstream(creds.keySetJson);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Splits at the first '='; an argument without one serves as both label and binary path.
    const auto eq = arg.find('=');
    measure(eq == std::string::npos ? arg : arg.substr(0, eq), eq == std::string::npos ? arg : arg.substr(eq + 1),
            upstream.port(), creds.tokens.front());
  }
  return 0;
}
