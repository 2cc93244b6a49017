#include "proxy_server.h"

#include "session.h"

namespace orvel::proxy {

ProxyServer::ProxyServer(IoPool &pool, ProxyServices &services)
    : _pool(pool), _services(services), _handler(services), _acceptor(pool.first()) {}

unsigned short ProxyServer::start(const std::string &address, unsigned short port) {
  tcp::endpoint endpoint(net::ip::make_address(address), port);
  _acceptor.open(endpoint.protocol());
  _acceptor.set_option(net::socket_base::reuse_address(true));
  _acceptor.bind(endpoint);
  _acceptor.listen(net::socket_base::max_listen_connections);
  net::co_spawn(_acceptor.get_executor(), acceptLoop(), net::detached);
  return _acceptor.local_endpoint().port();
}

void ProxyServer::stopAccepting() {
  net::post(_acceptor.get_executor(), [this] {
    beast::error_code ec;
    _acceptor.close(ec);
  });
}

Task<void> ProxyServer::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await _acceptor.async_accept(_pool.next(), use_nothrow);
    if (ec == net::error::operation_aborted || !_acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: back off briefly instead of spinning.
      _services.logger.warning("accept failed", {{"reason", ec.message()}});
      net::steady_timer pause(_acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_nothrow);
      continue;
    }
    auto executor = socket.get_executor();
    net::co_spawn(executor, runSession(std::move(socket), _services, _handler), net::detached);
  }
}

}  // namespace orvel::proxy
