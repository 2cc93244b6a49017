/*
 * Runs the accepting side of the proxy on the listener's executor. start binds the socket and
 * spawns three loops: accepting, a once-a-second refusal-log flush, and the state pruner. For each
 * socket, acceptLoop picks the least-loaded worker and asks the limiter for a slot, then hands the
 * socket to a session, to a probe, or to an immediate 503. A spare /dev/null descriptor is kept so
 * one can be freed when accept runs out of descriptors. stopAccepting and drain both close the
 * acceptor, which ends the accept loop.
 */
#include "proxy_server.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "busy_answer.h"
#include "probe_session.h"
#include "session.h"

namespace orvel::proxy {

namespace {
int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

unsigned awaitingHeadBound(const ProxyConfig::ConnectionLimits &limits) {
  // A configured zero means derive the bound: a quarter of maxConnections, at least 1. For
  // example, 10 connections give 2 and 3 give 1.
  return limits.maxAwaitingHead ? limits.maxAwaitingHead : std::max(1u, limits.maxConnections / 4);
}
} // namespace

ProxyServer::ProxyServer(IoPool &pool, ProxyServices &services)
    : _pool(pool), _services(services), _handler(services),
      _limiter(services.config.connections.maxConnections, services.config.connections.maxConnectionsPerAddress,
               awaitingHeadBound(services.config.connections), pool.workers()),
      _probes(services.config.connections.maxProbeConnections), _acceptor(pool.listener()), _flushTimer(pool.listener()) {}

ProxyServer::~ProxyServer() {
  if (_spare >= 0) ::close(_spare);
}

unsigned short ProxyServer::start(const std::string &address, unsigned short port) {
  tcp::endpoint endpoint(net::ip::make_address(address), port);
  _acceptor.open(endpoint.protocol());
  _acceptor.set_option(net::socket_base::reuse_address(true));
  _acceptor.bind(endpoint);
  _acceptor.listen(net::socket_base::max_listen_connections);
  // The spare descriptor is taken with accept(2) directly, which must not block.
  _acceptor.native_non_blocking(true);
  // If open fails, _spare stays -1; refuseWithSpareDescriptor then has nothing to free but still
  // tries to accept.
  _spare = openSpare();
  // Made now: a refusal may come when no descriptor is left for anything.
  connectionBusyAnswer();
  _listening = true;
  // The check reads the atomic _listening, so /readyz reports not listening as soon as
  // stopAccepting's posted work or drainLoop has run.
  _services.readiness.add([this]() -> Task<std::optional<std::string>> {
    if (!_listening) co_return std::optional<std::string>("not listening");
    co_return std::nullopt;
  });
  _services.logger.limitRefusals(_services.config.refusedLogInterval, _services.config.refusedLogLines);
  net::co_spawn(_acceptor.get_executor(), acceptLoop(), net::detached);
  net::co_spawn(_acceptor.get_executor(), flushRefusalsLoop(), net::detached);
  net::co_spawn(_acceptor.get_executor(), _services.pruner.run(), net::detached);
  return _acceptor.local_endpoint().port();
}

void ProxyServer::stopAccepting() {
  // Posted so that the acceptor and the timer are touched only on their own executor. Closing
  // aborts the pending accept, and cancelling the timer ends flushRefusalsLoop.
  net::post(_acceptor.get_executor(), [this] {
    _listening = false;
    beast::error_code ec;
    _acceptor.close(ec);
    _flushTimer.cancel();
  });
}

void ProxyServer::drain(std::chrono::steady_clock::duration limit, std::function<void(std::size_t)> done) {
  _services.readiness.startDraining();
  net::co_spawn(_acceptor.get_executor(), drainLoop(limit, std::move(done)), net::detached);
}

Task<void> ProxyServer::drainLoop(std::chrono::steady_clock::duration limit, std::function<void(std::size_t)> done) {
  _listening = false;
  beast::error_code ignored;
  _acceptor.close(ignored);
  _limiter.drain();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  net::steady_timer tick(_acceptor.get_executor());
  // Connections end on their workers; looking a few times a second is
  // enough for a process about to leave.
  while (_limiter.open() > 0 && std::chrono::steady_clock::now() < deadline) {
    // Waits at most 50 ms, or the time left to the deadline if that is shorter, so the loop never
    // sleeps past `limit`.
    tick.expires_after(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                                     deadline - std::chrono::steady_clock::now()));
    co_await tick.async_wait(use_nothrow);
  }
  _flushTimer.cancel();
  _services.logger.flushRefusals();
  // Passes the number still open: 0 when every connection ended before the deadline.
  done(_limiter.open());
}

void ProxyServer::refuse(int descriptor, const char *reason) {
  const auto &answer = connectionBusyAnswer();
  // Whatever fits in the socket's buffer now; a client that is not reading
  // gets the close alone.
  [[maybe_unused]] auto sent = ::send(descriptor, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(descriptor, SHUT_WR);
  _services.logger.refused(503, "connection refused", {{"status", 503}, {"reason", reason}});
}

void ProxyServer::refuseWithSpareDescriptor() {
  if (_spare >= 0) {
    ::close(_spare);
    _spare = -1;
  }
  // Takes at most 64 connections off the queue per call, so the listener does not stay here while
  // connections keep arriving. With the acceptor non-blocking, accept4 fails at once on an empty
  // queue and the loop ends.
  for (int taken = 0; taken < 64; ++taken) {
    int fd = ::accept4(_acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    refuse(fd, "no descriptors");
    ::close(fd);
  }
  // Reopened after the batch, so the next descriptor shortage again has one to free.
  _spare = openSpare();
}

Task<void> ProxyServer::acceptLoop() {
  for (;;) {
    // The accept lands on the chosen worker's executor, so the socket and its session stay on that
    // worker; the same index is passed to admit.
    const std::size_t worker = _limiter.leastLoadedWorker();
    auto [ec, socket] = co_await _acceptor.async_accept(_pool.worker(worker), use_nothrow);
    // Checking is_open also ends the loop when the acceptor was closed while an accept was
    // completing; a socket accepted then is closed by its destructor.
    if (ec == net::error::operation_aborted || !_acceptor.is_open()) co_return;
    if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
      refuseWithSpareDescriptor();
      continue;
    }
    if (ec) {
      // Say so now and then; a client that gave up is no fault of ours, the
      // rest (out of memory and the like) get a short pause.
      const auto now = std::chrono::steady_clock::now();
      if (now - _lastAcceptWarning > std::chrono::seconds(10)) {
        _lastAcceptWarning = now;
        _services.logger.warning("accept failed", {{"reason", ec.message()}});
      }
      if (ec != net::error::connection_aborted) {
        net::steady_timer pause(_acceptor.get_executor(), std::chrono::milliseconds(10));
        co_await pause.async_wait(use_nothrow);
      }
      continue;
    }
    beast::error_code pec;
    const auto peer = socket.remote_endpoint(pec);
    if (pec) continue; // gone already
    auto admission = _limiter.admit(peer.address(), worker, socket.get_executor());
    if (!admission.slot && admission.refusal == ConnectionLimiter::Refusal::AddressFull) {
      // A balancer probes from the address whose share its traffic fills.
      if (auto place = _probes.take()) {
        auto executor = socket.get_executor();
        net::co_spawn(executor, runProbe(std::move(socket), _services, std::move(*place)), net::detached);
        continue;
      }
    }
    if (!admission.slot) {
      refuse(socket.native_handle(),
             admission.refusal == ConnectionLimiter::Refusal::Full ? "connection limit" : "address connection limit");
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto executor = socket.get_executor();
    net::co_spawn(executor, runSession(std::move(socket), _services, _handler, std::move(*admission.slot)), net::detached);
  }
}

Task<void> ProxyServer::flushRefusalsLoop() {
  while (_acceptor.is_open()) {
    _flushTimer.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await _flushTimer.async_wait(use_nothrow);
    if (ec == net::error::operation_aborted) co_return;
    _services.logger.flushRefusals();
  }
}

} // namespace orvel::proxy
