#include "proxy_harness.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace orvel::proxy::test {

namespace {

void guardSocket(tcp::socket &socket) {
  // A broken proxy must fail the test, not hang it.
  timeval tv{30, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

} // namespace

Reply toReply(http::response<http::string_body> &res) {
  Reply r;
  r.status = res.result_int();
  for (const auto &f : res) {
    std::string name(f.name_string());
    for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = std::string(f.value());
  }
  r.body = res.body();
  return r;
}

std::string Reply::errorMessage() const {
  auto j = json();
  if (j.is_object() && j.contains("error") && j["error"].is_object()) return j["error"].value("message", "");
  return {};
}

Backends::Backends() {
  keys.on("/idkeys", [this](FakeExchange &ex) -> Task<void> {
    nlohmann::json set = {{idKey.kid(), idKey.certificatePem()}};
    co_await ex.respond(200, set.dump(), "application/json; charset=UTF-8",
                        {{"Cache-Control", "public, max-age=3600, must-revalidate, no-transform"}});
  });
  keys.on("/jwks", [this](FakeExchange &ex) -> Task<void> {
    nlohmann::json set = {{"keys", nlohmann::json::array({appCheckKey.jwk()})}};
    co_await ex.respond(200, set.dump(), "application/json", {{"Cache-Control", "public, max-age=21600"}});
  });
}

std::map<std::string, std::string> proxyEnvironment(Backends &backends) {
  const std::string up = backends.upstream.baseUrl();
  return {
      {"FIREBASE_PROJECT_ID", kProject},
      {"FIREBASE_PROJECT_NUMBER", kProjectNumber},
      {"BIND_ADDRESS", "127.0.0.1"},
      {"PORT", "0"},
      {"ANTHROPIC_API_KEY", "sk-ant-test-key"},
      {"OPENAI_API_KEY", "sk-openai-test-key"},
      {"GEMINI_API_KEY", "gemini-test-key"},
      {"PERPLEXITY_API_KEY", "pplx-test-key"},
      {"FAL_KEY", "fal-test-key"},
      {"ANTHROPIC_BASE_URL", up + "/anthropic"},
      {"OPENAI_BASE_URL", up + "/openai"},
      {"GEMINI_BASE_URL", up + "/gemini"},
      {"PERPLEXITY_BASE_URL", up + "/perplexity"},
      {"FAL_QUEUE_BASE_URL", up + "/fal"},
      {"ID_TOKEN_KEYS_URL", backends.keys.baseUrl() + "/idkeys"},
      {"APP_CHECK_KEYS_URL", backends.keys.baseUrl() + "/jwks"},
      {"FAL_REQUEST_SECRET", "test-secret-0123456789"},
      {"ACCOUNT_CODE_SECRET", "test-code-secret-0123456789"},
  };
}

ProxyHarness::ProxyHarness(std::shared_ptr<Backends> backends, Tweak tweak, Env extraEnv, std::unique_ptr<CodeMailer> mailer)
    : _backends(backends ? std::move(backends) : std::make_shared<Backends>()) {
  Env env = proxyEnvironment(*_backends);
  for (auto &[name, value] : extraEnv) env[name] = value;
  ProxyConfig config = ProxyConfig::fromEnvironment([&](const std::string &name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  if (tweak) tweak(config);

  char path[] = "/tmp/orvel-proxy-log-XXXXXX";
  int fd = mkstemp(path);
  _logPath = path;
  _logFile = fdopen(fd, "w");
  _logger = std::make_unique<Logger>(_logFile);
  _services = std::make_unique<ProxyServices>(config, *_logger, _clock, std::move(mailer));
  _server = std::make_unique<ProxyServer>(_pool, *_services);
  _port = _server->start("127.0.0.1", 0);
  _pool.start();
}

ProxyHarness::~ProxyHarness() {
  _server->stopAccepting();
  _pool.stop();
  _server.reset();
  _services.reset();
  std::fclose(_logFile);
  std::remove(_logPath.c_str());
}

std::string ProxyHarness::log() const {
  std::ifstream in(_logPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

nlohmann::json ProxyHarness::idClaims(const std::string &uid) const {
  long long now = _clock.seconds();
  return {{"iss", std::string("https://securetoken.google.com/") + kProject},
          {"aud", kProject},
          {"auth_time", now - 100},
          {"user_id", uid},
          {"sub", uid},
          {"iat", now - 100},
          {"exp", now + 3500},
          {"firebase", {{"sign_in_provider", "password"}}}};
}

nlohmann::json ProxyHarness::appCheckClaims() const {
  long long now = _clock.seconds();
  return {{"iss", std::string("https://firebaseappcheck.googleapis.com/") + kProjectNumber},
          {"aud", {std::string("projects/") + kProjectNumber, std::string("projects/") + kProject}},
          {"sub", "1:123456789012:macos:abcdef"},
          {"iat", now - 10},
          {"exp", now + 3600}};
}

std::string ProxyHarness::idToken(const std::string &uid) const { return _backends->idKey.sign({}, idClaims(uid)); }

std::string ProxyHarness::appCheckToken() const { return _backends->appCheckKey.sign({}, appCheckClaims()); }

Request ProxyHarness::post(const std::string &target, const std::string &body, const std::string &uid) const {
  Request req{http::verb::post, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json; charset=utf-8");
  req.set(http::field::authorization, "Bearer " + idToken(uid));
  req.set("X-Request-Id", "2f1b8c3e-1d7a-4c59-9a59-1f0e0a8e9b11");
  req.set("X-Platform", "macos");
  req.set("X-Firebase-AppCheck", appCheckToken());
  req.body() = body;
  req.prepare_payload();
  return req;
}

Request ProxyHarness::get(const std::string &target, const std::string &uid) const {
  Request req = post(target, "", uid);
  req.method(http::verb::get);
  req.erase(http::field::content_type);
  req.prepare_payload();
  return req;
}

Request ProxyHarness::textRequest(const std::string &provider, const nlohmann::json &body, const std::string &uid) const {
  return rawTextRequest(provider, body.dump(), uid);
}

Request ProxyHarness::imageRequest(const std::string &bodyText, const std::string &uid) const {
  Request req = post("/proxyImage", bodyText, uid);
  req.set("X-Provider", "gptimage");
  return req;
}

Request ProxyHarness::rawTextRequest(const std::string &provider, const std::string &bodyText, const std::string &uid) const {
  Request req = post("/proxyText", bodyText, uid);
  req.set("X-Provider", provider);
  if (provider == "anthropic") req.set("anthropic-version", "2023-06-01");
  return req;
}

Reply sendTo(unsigned short port, Request request) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  guardSocket(socket);
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u * 1024 * 1024);
  http::read(socket, buffer, parser);
  return toReply(parser.get());
}

Reply ProxyHarness::send(Request request) const { return sendTo(_port, std::move(request)); }

Reply ProxyHarness::sendRaw(const std::string &bytes) const {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), _port));
  guardSocket(socket);
  net::write(socket, net::buffer(bytes));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  http::read(socket, buffer, parser);
  return toReply(parser.get());
}

StreamingClient::StreamingClient(unsigned short port, Request request) : _socket(_io) {
  _socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  guardSocket(_socket);
  http::write(_socket, request);
  _parser.body_limit(boost::none);
  http::read_header(_socket, _buffer, _parser);
}

StreamingClient::~StreamingClient() { close(); }

std::string StreamingClient::next() {
  char piece[8192];
  while (!_parser.is_done()) {
    _parser.get().body().data = piece;
    _parser.get().body().size = sizeof piece;
    beast::error_code ec;
    http::read_some(_socket, _buffer, _parser, ec);
    if (ec && ec != http::error::need_buffer) throw beast::system_error(ec);
    std::size_t got = sizeof piece - _parser.get().body().size;
    if (got > 0) return std::string(piece, got);
  }
  return {};
}

std::string StreamingClient::readAll() {
  std::string all;
  for (std::string p = next(); !p.empty(); p = next()) all += p;
  return all;
}

void StreamingClient::close() {
  beast::error_code ec;
  _socket.shutdown(tcp::socket::shutdown_both, ec);
  _socket.close(ec);
}

bool eventually(const std::function<bool()> &condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

} // namespace orvel::proxy::test
