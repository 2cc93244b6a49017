// One connection to an upstream, plain or TLS, behind one stream interface so
// that Beast's HTTP functions serve both schemes.
#pragma once

#include <memory>

#include "net.h"
#include "url.h"

namespace orvel::proxy {

class UpstreamStream {
public:
  using executor_type = tcp::socket::executor_type;

  explicit UpstreamStream(executor_type executor) : _tcp(std::move(executor)) {}

  // Resolves and connects, and for https completes a verified handshake.
  // Throws ProxyError 502 "upstream_unavailable". Time limits are the
  // caller's (a StallGuard that calls abort()).
  Task<void> open(const Url &url, ssl::context &tls);

  executor_type get_executor() { return _tcp.get_executor(); }
  // Aborts every operation in flight, open() included; used when the client
  // goes away.
  void abort();
  bool aborted() const { return _aborted; }

  template <class MutableBuffers, class Token> auto async_read_some(const MutableBuffers &buffers, Token &&token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers &b) {
          if (_tls) _tls->async_read_some(b, std::move(handler));
          else _tcp.async_read_some(b, std::move(handler));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token> auto async_write_some(const ConstBuffers &buffers, Token &&token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers &b) {
          if (_tls) _tls->async_write_some(b, std::move(handler));
          else _tcp.async_write_some(b, std::move(handler));
        },
        token, buffers);
  }

private:
  tcp::socket _tcp;
  bool _aborted = false;
  std::unique_ptr<ssl::stream<tcp::socket &>> _tls;
};

// The TLS settings of every upstream connection: the system's trust store,
// peer verification on.
std::unique_ptr<ssl::context> makeUpstreamTlsContext();

} // namespace orvel::proxy
