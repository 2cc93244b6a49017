// A proxy instance on loopback with fake upstreams: one for the providers and
// fal (each under its own path prefix), one for the key sets. Its clock is
// virtual; its log goes to a file the test can read.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "code_mailer.h"
#include "fake_upstream.h"
#include "io_pool.h"
#include "logger.h"
#include "manual_clock.h"
#include "net.h"
#include "proxy_config.h"
#include "proxy_server.h"
#include "proxy_services.h"
#include "test_keys.h"

namespace orvel::proxy::test {

inline constexpr const char *kProject = "orvel-test";
inline constexpr const char *kProjectNumber = "123456789012";

struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;

  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string errorMessage() const;
  std::string header(const std::string &lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

using Request = http::request<http::string_body>;

// A parsed answer as the tests read it (header names in lower case).
Reply toReply(http::response<http::string_body> &res);

// Keys and fakes outlive a harness, so two proxy instances can share them.
struct Backends {
  Backends();
  TestKey idKey{"id-key-1"};
  TestKey appCheckKey{"ac-key-1"};
  FakeUpstream keys;
  FakeUpstream upstream;
};

using Env = std::map<std::string, std::string>;

// The settings of a proxy in front of these fakes.
Env proxyEnvironment(Backends &backends);

// Sends one request to the proxy on `port` and reads its answer.
Reply sendTo(unsigned short port, Request request);

class ProxyHarness {
public:
  using Tweak = std::function<void(ProxyConfig &)>;
  using Env = test::Env;
  // `env` adds to or replaces the harness's settings; `mailer` replaces the
  // configured way of sending codes.
  explicit ProxyHarness(std::shared_ptr<Backends> backends = nullptr, Tweak tweak = {}, Env env = {},
                        std::unique_ptr<CodeMailer> mailer = nullptr);
  ~ProxyHarness();

  Backends &backends() { return *_backends; }
  FakeUpstream &upstream() { return _backends->upstream; }
  FakeUpstream &keys() { return _backends->keys; }
  ManualClock &clock() { return _clock; }
  unsigned short port() const { return _port; }
  std::string log() const;
  // The instance's shared parts, to look at what it keeps.
  ProxyServices &services() { return *_services; }

  // Claims of a valid ID token of `uid`, ready to be changed.
  nlohmann::json idClaims(const std::string &uid = "user-1") const;
  nlohmann::json appCheckClaims() const;
  std::string idToken(const std::string &uid = "user-1") const;
  std::string appCheckToken() const;

  // A request with valid credentials; the caller may change anything.
  Request post(const std::string &target, const std::string &body, const std::string &uid = "user-1") const;
  Request get(const std::string &target, const std::string &uid = "user-1") const;
  Request textRequest(const std::string &provider, const nlohmann::json &body, const std::string &uid = "user-1") const;
  // The same with the body exactly as written (a body no JSON value gives back byte for byte).
  Request rawTextRequest(const std::string &provider, const std::string &bodyText, const std::string &uid = "user-1") const;
  // An image generation with this body, as the app sends it.
  Request imageRequest(const std::string &bodyText, const std::string &uid = "user-1") const;

  Reply send(Request request) const;
  // Writes raw bytes and reads one answer (for malformed requests).
  Reply sendRaw(const std::string &bytes) const;

private:
  std::shared_ptr<Backends> _backends;
  ManualClock _clock;
  std::string _logPath;
  std::FILE *_logFile;
  std::unique_ptr<Logger> _logger;
  std::unique_ptr<ProxyServices> _services;
  IoPool _pool{2};
  std::unique_ptr<ProxyServer> _server;
  unsigned short _port = 0;
};

// An answer read piece by piece, as a streaming client does.
class StreamingClient {
public:
  StreamingClient(unsigned short port, Request request);
  ~StreamingClient();

  unsigned status() const { return _parser.get().result_int(); }
  std::string header(http::field f) const { return std::string(_parser.get()[f]); }
  // The next piece of body; empty at the end of the body.
  std::string next();
  std::string readAll();
  void close();

private:
  net::io_context _io;
  tcp::socket _socket;
  beast::flat_buffer _buffer;
  http::response_parser<http::buffer_body> _parser;
};

// Polls `condition` until it holds or a generous guard passes; never a
// stand-in for a time limit under test.
bool eventually(const std::function<bool()> &condition);

} // namespace orvel::proxy::test
