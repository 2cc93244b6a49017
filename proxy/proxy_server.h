// The listening socket and the accept loop. The loop runs on the pool's
// listener, which serves no request; each connection goes to the worker with
// the fewest and stays there. Past the connection limits a connection is
// answered 503 at once and closed, so the listener never waits on a full
// table nor spins on a full descriptor table; past its address's share it
// may first take a place of the probe allowance, where only a health probe
// is answered.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "connection_limiter.h"
#include "io_pool.h"
#include "net.h"
#include "probe_allowance.h"
#include "proxy_services.h"
#include "request_handler.h"

namespace orvel::proxy {

class ProxyServer {
public:
  ProxyServer(IoPool &pool, ProxyServices &services);
  ~ProxyServer();

  // Binds and starts accepting; returns the port (useful with port 0).
  unsigned short start(const std::string &address, unsigned short port);
  // Stops accepting; connections in progress continue.
  void stopAccepting();
  // Stops accepting, answers /readyz 503, closes idle connections and
  // those that have sent nothing, and lets requests in flight end (their
  // connections then close). `done` gets how many were still open when
  // they had all ended or `limit` passed; it runs on the listener.
  void drain(std::chrono::steady_clock::duration limit, std::function<void(std::size_t)> done);

  std::size_t openConnections() const { return _limiter.open(); }

private:
  Task<void> acceptLoop();
  Task<void> flushRefusalsLoop();
  Task<void> drainLoop(std::chrono::steady_clock::duration limit, std::function<void(std::size_t)> done);
  // Answers 503 without reading anything and closes.
  void refuse(int descriptor, const char *reason);
  // Out of descriptors: gives back the spare one to take the waiting
  // connection off the queue and refuse it.
  void refuseWithSpareDescriptor();

  IoPool &_pool;
  ProxyServices &_services;
  RequestHandler _handler;
  ConnectionLimiter _limiter;
  ProbeAllowance _probes;
  tcp::acceptor _acceptor;
  net::steady_timer _flushTimer;
  int _spare = -1;
  std::atomic<bool> _listening{false};
  std::chrono::steady_clock::time_point _lastAcceptWarning{};
};

} // namespace orvel::proxy
