#include "fake_upstream.h"

#include <algorithm>

namespace orvel::proxy::test {

// Plain or TLS server side of one connection.
class FakeStream {
public:
  using executor_type = beast::tcp_stream::executor_type;
  FakeStream(tcp::socket socket, ssl::context *tls) : _tcp(std::move(socket)) {
    if (tls) _tls = std::make_unique<ssl::stream<beast::tcp_stream &>>(_tcp, *tls);
  }
  executor_type get_executor() { return _tcp.get_executor(); }
  Task<bool> handshake() {
    if (!_tls) co_return true;
    auto [ec] = co_await _tls->async_handshake(ssl::stream_base::server, use_nothrow);
    co_return !ec;
  }
  template <class B, class Token> auto async_read_some(const B &b, Token &&token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto h, const B &buf) {
          if (_tls) _tls->async_read_some(buf, std::move(h));
          else _tcp.async_read_some(buf, std::move(h));
        },
        token, b);
  }
  template <class B, class Token> auto async_write_some(const B &b, Token &&token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto h, const B &buf) {
          if (_tls) _tls->async_write_some(buf, std::move(h));
          else _tcp.async_write_some(buf, std::move(h));
        },
        token, b);
  }
  void close() {
    beast::error_code ec;
    _tcp.socket().shutdown(tcp::socket::shutdown_both, ec);
    _tcp.close();
  }
  beast::flat_buffer buffer;
  bool keepAlive = true;
  unsigned version = 11;

private:
  beast::tcp_stream _tcp;
  std::unique_ptr<ssl::stream<beast::tcp_stream &>> _tls;
};

Task<void> FakeExchange::respond(unsigned status, std::string body, std::string contentType,
                                 std::vector<std::pair<std::string, std::string>> headers) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, contentType);
  for (auto &[k, v] : headers) res.set(k, v);
  res.body() = std::move(body);
  res.prepare_payload();
  res.keep_alive(_stream.keepAlive);
  co_await http::async_write(_stream, res, use_nothrow);
}

Task<void> FakeExchange::beginStream(unsigned status, std::string contentType) {
  http::response<http::empty_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, contentType);
  res.chunked(true);
  http::response_serializer<http::empty_body> sr{res};
  co_await http::async_write_header(_stream, sr, use_nothrow);
}

Task<bool> FakeExchange::chunk(std::string data) {
  auto [ec, n] = co_await net::async_write(_stream, http::make_chunk(net::buffer(data)), use_nothrow);
  (void)n;
  co_return !ec;
}

Task<void> FakeExchange::endStream() { co_await net::async_write(_stream, http::make_chunk_last(), use_nothrow); }

Task<void> FakeExchange::waitForPeerClose() {
  char scratch[512];
  for (;;) {
    auto [ec, n] = co_await _stream.async_read_some(net::buffer(scratch), use_nothrow);
    (void)n;
    if (ec) co_return;
  }
}

FakeUpstream::FakeUpstream(const TlsIdentity *tls) : _acceptor(_io) {
  if (tls) {
    _tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    _tls->use_certificate_chain(net::buffer(tls->certificatePem));
    _tls->use_private_key(net::buffer(tls->keyPem), ssl::context::pem);
  }
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  _acceptor.open(ep.protocol());
  _acceptor.set_option(net::socket_base::reuse_address(true));
  _acceptor.bind(ep);
  _acceptor.listen();
  _port = _acceptor.local_endpoint().port();
  net::co_spawn(_io, acceptLoop(), net::detached);
  _thread = std::thread([this] { _io.run(); });
}

FakeUpstream::~FakeUpstream() {
  _io.stop();
  _thread.join();
}

void FakeUpstream::on(const std::string &prefix, Handler handler) {
  std::lock_guard lock(_mutex);
  _handlers[prefix] = std::move(handler);
}

std::string FakeUpstream::baseUrl(const std::string &host) const {
  return std::string(_tls ? "https" : "http") + "://" + host + ":" + std::to_string(_port);
}

std::vector<RecordedRequest> FakeUpstream::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

std::size_t FakeUpstream::count(const std::string &prefix) const {
  std::lock_guard lock(_mutex);
  return static_cast<std::size_t>(std::count_if(_requests.begin(), _requests.end(),
                                                [&](const RecordedRequest &r) { return r.target.rfind(prefix, 0) == 0; }));
}

FakeUpstream::Handler FakeUpstream::find(const std::string &target) const {
  std::lock_guard lock(_mutex);
  const Handler *best = nullptr;
  std::size_t bestLength = 0;
  for (const auto &[prefix, handler] : _handlers) {
    if (target.rfind(prefix, 0) == 0 && prefix.size() >= bestLength) {
      best = &handler;
      bestLength = prefix.size();
    }
  }
  return best ? *best : Handler();
}

Task<void> FakeUpstream::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await _acceptor.async_accept(use_nothrow);
    if (ec) co_return;
    net::co_spawn(_io, serve(std::move(socket)), net::detached);
  }
}

Task<void> FakeUpstream::serve(tcp::socket socket) {
  FakeStream stream(std::move(socket), _tls.get());
  if (!co_await stream.handshake()) co_return;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(stream, stream.buffer, parser, use_nothrow);
    (void)n;
    if (ec) co_return;
    auto &req = parser.get();
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    for (const auto &field : req) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      rec.headers[name] = std::string(field.value());
    }
    rec.body = req.body();
    stream.keepAlive = req.keep_alive();
    {
      std::lock_guard lock(_mutex);
      _requests.push_back(rec);
    }
    FakeExchange exchange(stream, rec);
    if (auto handler = find(rec.target)) co_await handler(exchange);
    else co_await exchange.respond(404, R"({"error":"no fake route"})");
    if (!stream.keepAlive) break;
  }
  stream.close();
}

} // namespace orvel::proxy::test
