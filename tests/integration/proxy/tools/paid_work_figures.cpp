// Figures for the bounds on paid work, loopback only, bounded in count and
// time: two builds of orvel-proxy (an older one and this one) in front of
// the same fake providers, in one run.
//
//   paid_work_figures BEFORE_PROXY AFTER_PROXY [FLOOD]
//   paid_work_figures BEFORE_PROXY AFTER_PROXY accounts
//
// For each build: how many of 1000 paid calls of one user pass within a
// minute on each route (the app's own bodies, and the costly ones an abuser
// sends), how many of 300 streams of one user are held open at once, and
// whether a second user's retried fal submission is still replayed after
// one user has sent FLOOD submissions (default 200,100: past the older
// build's 200,000 entries); the last also with this build's rate limit
// lifted, so that only the replay cache's share per user is left.
// With `accounts`, instead: 1,000 accounts from one address, then as many
// chats at the largest max_tokens, high-quality images and 25-second videos
// as four connections can start among them in 60 s.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "proxy_process.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

const std::string kSora = "fal-ai%2Fsora-2%2Ftext-to-video";

// One keep-alive connection: many requests without a new socket each.
class Connection {
public:
  explicit Connection(unsigned short port) : _socket(_io) {
    _socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }
  unsigned send(Request request, std::string *body = nullptr) {
    request.keep_alive(true);
    http::write(_socket, request);
    http::response_parser<http::string_body> parser;
    parser.body_limit(16u * 1024 * 1024);
    http::read(_socket, _buffer, parser);
    if (body) *body = parser.get().body();
    return parser.get().result_int();
  }

private:
  net::io_context _io;
  tcp::socket _socket;
  beast::flat_buffer _buffer;
};

void fakeProviders(FakeUpstream &up, std::atomic<long> &submits) {
  up.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
    if (ex.request.body.find("\"stream\":true") != std::string::npos) {
      co_await ex.beginStream();
      co_await ex.chunk("event: message_start\ndata: {\"type\":\"message_start\"}\n\n");
      co_await ex.waitForPeerClose();
      co_return;
    }
    co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
  });
  up.on("/openai", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"created":1,"data":[{"b64_json":"iVBORw0KGgo="}]})");
  });
  up.on("/fal/", [&submits](FakeExchange &ex) -> Task<void> {
    const long n = ++submits;
    char id[64];
    std::snprintf(id, sizeof id, "764cabcf-b745-4b3e-ae38-%012ld", n);
    co_await ex.respond(200, json{{"request_id", id}}.dump());
  });
}

struct Figures {
  std::map<std::string, std::string> values;
};

class Run {
public:
  Run(std::shared_ptr<Backends> backends, const ProxyHarness &signer, unsigned short port)
      : _backends(std::move(backends)), _signer(signer), _port(port) {}

  Request chat(const std::string &uid, int maxTokens, bool stream = false) const {
    json body = {{"model", "claude-sonnet-4-6"},
                 {"messages", json::array({{{"role", "user"}, {"content", "hello"}}})},
                 {"system", "You are a helpful AI assistant."},
                 {"max_tokens", maxTokens}};
    if (stream) body["stream"] = true;
    return _signer.textRequest("anthropic", body, uid);
  }
  Request image(const std::string &uid, int n) const {
    Request req = _signer.post("/proxyImage",
                               json{{"model", "gpt-image-1.5"},
                                    {"prompt", "a red car"},
                                    {"n", n},
                                    {"size", "1024x1024"},
                                    {"quality", "high"},
                                    {"output_format", "png"}}
                                   .dump(),
                               uid);
    req.set("X-Provider", "gptimage");
    return req;
  }
  Request submit(const std::string &uid, const std::string &requestId, bool costly = false) const {
    json body = {{"prompt", "a cat"},
                 {"resolution", costly ? "1080p" : "720p"},
                 {"aspect_ratio", "16:9"},
                 {"duration", 4},
                 {"delete_video", false}};
    if (costly) body["num_videos"] = 4;
    Request req = _signer.post("/proxyFal?action=submit&model=" + kSora, body.dump(), uid);
    req.set("X-Request-Id", requestId);
    return req;
  }

  // Of `attempts` calls made by `make` within a minute, how many passed.
  int passed(int attempts, const std::function<Request(int)> &make) const {
    Connection c(_port);
    int ok = 0;
    const auto end = SteadyClock::now() + std::chrono::seconds(60);
    for (int i = 0; i < attempts && SteadyClock::now() < end; ++i) ok += c.send(make(i)) == 200;
    return ok;
  }
  // The same with one signed request whose X-Request-Id (when `renumber`)
  // changes from call to call.
  int passedSame(int attempts, Request request, bool renumber) const {
    return passed(attempts, [&](int i) {
      Request r = request;
      if (renumber) r.set("X-Request-Id", "r" + std::to_string(i));
      return r;
    });
  }

  int streamsAtOnce(int streams) const {
    std::vector<std::unique_ptr<StreamingClient>> open;
    int ok = 0;
    for (int i = 0; i < streams; ++i) {
      open.push_back(std::make_unique<StreamingClient>(_port, chat("streamer", 64000, true)));
      if (open.back()->status() == 200) ++ok;
    }
    return ok;
  }

  // After `flood` submissions of one user, is another user's retry replayed?
  std::string replayAfterFlood(long flood, const std::string &prefix, std::atomic<long> &submits) const {
    const auto started = SteadyClock::now();
    std::vector<std::future<long>> workers;
    constexpr int kWorkers = 4;
    // Signed once: only the request id changes between submissions.
    const Request base = submit(prefix + "flooder", "");
    for (int w = 0; w < kWorkers; ++w)
      workers.push_back(std::async(std::launch::async, [&, w] {
        Connection c(_port);
        long accepted = 0;
        for (long i = w; i < flood; i += kWorkers) {
          Request r = base;
          r.set("X-Request-Id", prefix + "flood-" + std::to_string(i));
          accepted += c.send(std::move(r)) == 200;
        }
        return accepted;
      }));
    long accepted = 0;
    for (auto &w : workers) accepted += w.get();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    Connection c(_port);
    std::string first, retry;
    c.send(submit(prefix + "second", "second-req"), &first);
    const long before = submits.load();
    c.send(submit(prefix + "second", "second-req"), &retry);
    const bool replayed = retry == first && submits.load() == before;
    char line[200];
    std::snprintf(line, sizeof line, "%ld of %ld flood submissions accepted in %.0f s; second user's retry %s", accepted, flood,
                  seconds, replayed ? "replayed" : "NOT replayed (a second paid job)");
    return line;
  }

  // Of the costliest calls spread over `accounts` users of one address in
  // 60 s, how many of each kind went through.
  std::string manyAccounts(int accounts, const std::string &prefix) const {
    struct Signed {
      Request chat, image, video;
    };
    std::vector<Signed> signedCalls;
    const auto signingStarted = SteadyClock::now();
    for (int a = 0; a < accounts; ++a) {
      const std::string uid = prefix + "account-" + std::to_string(a);
      json video = {
          {"prompt", "a cat"}, {"resolution", "1080p"}, {"aspect_ratio", "16:9"}, {"duration", 25}, {"delete_video", false}};
      signedCalls.push_back(
          {chat(uid, 65536), image(uid, 1), _signer.post("/proxyFal?action=submit&model=" + kSora, video.dump(), uid)});
    }
    const double signing = std::chrono::duration<double>(SteadyClock::now() - signingStarted).count();
    constexpr int kWorkers = 4;
    const auto end = SteadyClock::now() + std::chrono::seconds(60);
    std::vector<std::future<std::array<long, 6>>> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.push_back(std::async(std::launch::async, [&, w] {
        std::array<long, 6> counts{}; // passed and tried: chats, images, videos
        Connection c(_port);
        for (long i = w; SteadyClock::now() < end; i += kWorkers) {
          const Signed &calls = signedCalls[i / 3 % signedCalls.size()];
          const int kind = i % 3;
          Request r = kind == 0 ? calls.chat : kind == 1 ? calls.image : calls.video;
          if (kind == 2) r.set("X-Request-Id", prefix + "v" + std::to_string(i));
          counts[2 * kind] += c.send(std::move(r)) == 200;
          ++counts[2 * kind + 1];
        }
        return counts;
      }));
    std::array<long, 6> total{};
    for (auto &w : workers) {
      auto counts = w.get();
      for (std::size_t k = 0; k < total.size(); ++k) total[k] += counts[k];
    }
    char line[300];
    std::snprintf(line, sizeof line,
                  "%d accounts signed in %.1f s; in 60 s passed: %ld of %ld chats (max_tokens 65536), %ld of %ld "
                  "high-quality images, %ld of %ld 25-second videos",
                  accounts, signing, total[0], total[1], total[2], total[3], total[4], total[5]);
    return line;
  }

private:
  std::shared_ptr<Backends> _backends;
  const ProxyHarness &_signer;
  unsigned short _port;
};

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BEFORE_PROXY AFTER_PROXY [FLOOD]\n", argv[0]);
    return 2;
  }
  const bool accountsMode = argc > 3 && std::string(argv[3]) == "accounts";
  const long flood = argc > 3 && !accountsMode ? std::atol(argv[3]) : 200100;
  auto backends = std::make_shared<Backends>();
  std::atomic<long> submits{0};
  fakeProviders(backends->upstream, submits);
  ProxyHarness signer(backends);

  struct Build {
    const char *label;
    const char *binary;
    Env env;
  };
  const std::vector<Build> builds = {
      {"before", argv[1], {}},
      {"after", argv[2], {}},
      {"after, fal rate limit lifted", argv[2], {{"FAL_SUBMITS_PER_MINUTE", "100000"}, {"FAL_SUBMITS_CONCURRENT", "64"}}},
  };
  for (const auto &b : builds) {
    setenv("ORVEL_PROXY_UNDER_TEST", b.binary, 1);
    ProxyProcess proxy(backends, b.env);
    if (!proxy.port()) {
      std::fprintf(stderr, "%s did not start:\n%s\n", b.binary, proxy.output().c_str());
      return 1;
    }
    Run run(backends, signer, proxy.port());
    const std::string tag = std::string(b.label) + "-";
    std::printf("== %s (%s)\n", b.label, b.binary);
    if (accountsMode) {
      if (std::string(b.label) != "after, fal rate limit lifted")
        std::printf("one address: %s\n", run.manyAccounts(1000, tag).c_str());
      std::fflush(stdout);
      continue;
    }
    if (std::string(b.label) != "after, fal rate limit lifted") {
      std::printf("chat one-shots passed of 1000 in a minute:          %d\n",
                  run.passedSame(1000, run.chat(tag + "chat", 64000), false));
      std::printf("image calls passed of 1000 in a minute:             %d\n",
                  run.passedSame(1000, run.image(tag + "image", 1), false));
      std::printf("fal submits passed of 1000 in a minute:             %d\n",
                  run.passedSame(1000, run.submit(tag + "fal", ""), true));
      std::printf("chats with max_tokens 128000 passed of 100:         %d\n",
                  run.passed(100, [&](int i) { return run.chat(tag + "costly-chat-" + std::to_string(i), 128000); }));
      std::printf("images with n 10 passed of 100:                     %d\n",
                  run.passed(100, [&](int i) { return run.image(tag + "costly-image-" + std::to_string(i), 10); }));
      std::printf("submits with num_videos 4, 1080p passed of 100:     %d\n", run.passed(100, [&](int i) {
        return run.submit(tag + "costly-fal-" + std::to_string(i), "c" + std::to_string(i), true);
      }));
      std::printf("chat streams of one user open at once, of 300:      %d\n", run.streamsAtOnce(300));
    }
    std::printf("replay cache: %s\n", run.replayAfterFlood(flood, tag, submits).c_str());
    std::fflush(stdout);
  }
  return 0;
}
