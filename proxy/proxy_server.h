// The listening socket and the accept loop. Connections are spread over the
// threads of the pool; each stays on its thread.
#pragma once

#include <memory>
#include <string>

#include "io_pool.h"
#include "net.h"
#include "proxy_services.h"
#include "request_handler.h"

namespace orvel::proxy {

class ProxyServer {
public:
  ProxyServer(IoPool &pool, ProxyServices &services);

  // Binds and starts accepting; returns the port (useful with port 0).
  unsigned short start(const std::string &address, unsigned short port);
  // Stops accepting; connections in progress continue.
  void stopAccepting();

private:
  Task<void> acceptLoop();

  IoPool &_pool;
  ProxyServices &_services;
  RequestHandler _handler;
  tcp::acceptor _acceptor;
};

}  // namespace orvel::proxy
