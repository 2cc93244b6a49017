// Figures for the bounds on paid work, loopback only, bounded in count and
// time: two builds of orvel-proxy (an older one and this one) in front of
// the same fake providers, in one run.
//
//   paid_work_figures BEFORE_PROXY AFTER_PROXY [FLOOD]
//
// For each build: how many of 1000 paid calls of one user pass within a
// minute on each route (the app's own bodies, and the costly ones an abuser
// sends), how many of 300 streams of one user are held open at once, and
// whether a second user's retried fal submission is still replayed after
// one user has sent FLOOD submissions (default 200,100: past the older
// build's 200,000 entries); the last also with this build's rate limit
// lifted, so that only the replay cache's share per user is left.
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
                               json{{"model", "gpt-image-1.5"}, {"prompt", "a red car"}, {"n", n}, {"size", "1024x1024"},
                                    {"quality", "high"}, {"output_format", "png"}}
                                   .dump(),
                               uid);
    req.set("X-Provider", "gptimage");
    return req;
  }
  Request submit(const std::string &uid, const std::string &requestId, bool costly = false) const {
    json body = {{"prompt", "a cat"}, {"resolution", costly ? "1080p" : "720p"}, {"aspect_ratio", "16:9"},
                 {"duration", 4}, {"delete_video", false}};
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
    std::snprintf(line, sizeof line, "%ld of %ld flood submissions accepted in %.0f s; second user's retry %s", accepted,
                  flood, seconds, replayed ? "replayed" : "NOT replayed (a second paid job)");
    return line;
  }

private:
  std::shared_ptr<Backends> _backends;
  const ProxyHarness &_signer;
  unsigned short _port;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BEFORE_PROXY AFTER_PROXY [FLOOD]\n", argv[0]);
    return 2;
  }
  const long flood = argc > 3 ? std::atol(argv[3]) : 200100;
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
      std::printf("submits with num_videos 4, 1080p passed of 100:     %d\n",
                  run.passed(100, [&](int i) {
                    return run.submit(tag + "costly-fal-" + std::to_string(i), "c" + std::to_string(i), true);
                  }));
      std::printf("chat streams of one user open at once, of 300:      %d\n", run.streamsAtOnce(300));
    }
    std::printf("replay cache: %s\n", run.replayAfterFlood(flood, tag, submits).c_str());
    std::fflush(stdout);
  }
  return 0;
}
