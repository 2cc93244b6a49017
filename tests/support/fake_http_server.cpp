/*
 * Runs a loopback listener, plain or TLS, that wraps each accepted socket in a FakeHttpConnection
 * numbered from one and keeps only QPointers to them, so destroyed connections drop out of every
 * count and loop. _respond, open to FakeHttpConnection as a friend, records each request and picks
 * its answer: the first matching route, else the front of the queue, else the handler, else a 404
 * text naming the method and path. The waits pump the event loop through waitUntil and poll these
 * counts. stop() closes the listener and aborts every live connection, and the destructor calls
 * it.
 */
#include "support/fake_http_server.h"

#include "support/async_helpers.h"
#include "support/fake_http_connection.h"
#include "support/test_certificate.h"

#include <QSslServer>

#include <stdexcept>

namespace orvel::test {

FakeHttpServer::FakeHttpServer(Mode mode) : _mode(mode) {
  if (_mode == Mode::Https) {
    auto *server = new QSslServer(this);
    server->setSslConfiguration(TestCertificate::instance().serverConfiguration());
    _listener = server;
  } else {
    _listener = new QTcpServer(this);
  }
  connect(_listener, &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::_accept);
  // Port 0 lets the system choose a free port, which port() reads back; a failure throws, so a
  // test never runs against a server that is not listening.
  if (!_listener->listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("FakeHttpServer cannot listen: " + _listener->errorString().toStdString());
}

FakeHttpServer::~FakeHttpServer() { stop(); }

quint16 FakeHttpServer::port() const { return _listener->serverPort(); }

QUrl FakeHttpServer::url(const QString &pathAndQuery) const {
  const QString scheme = _mode == Mode::Https ? QStringLiteral("https") : QStringLiteral("http");
  return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(port()) + pathAndQuery);
}

void FakeHttpServer::enqueue(FakeHttpResponse response) { _queue.push_back(std::move(response)); }

void FakeHttpServer::route(const QByteArray &method, const QByteArray &path, FakeHttpResponse response) {
  // The lambda captures the response by value and returns a copy, so every matching request gets
  // the same script afresh.
  route(method, path, [response](const FakeHttpRequest &) { return response; });
}

void FakeHttpServer::route(const QByteArray &method, const QByteArray &path, Handler handler) {
  _routes.append({method, path, std::move(handler)});
}

void FakeHttpServer::setHandler(Handler handler) { _handler = std::move(handler); }

const FakeHttpRequest &FakeHttpServer::lastRequest() const {
  // Throws rather than hand back a reference to nothing when no request has arrived yet.
  if (_requests.isEmpty()) throw std::logic_error("FakeHttpServer has received no request");
  return _requests.last();
}

bool FakeHttpServer::waitForRequests(int count, int realMs) {
  return waitUntil([this, count]() { return requestCount() >= count; }, realMs);
}

int FakeHttpServer::stalledCount() const {
  int count = 0;
  // Only connections still alive are asked; destroyed ones are skipped through _liveConnections.
  for (auto *connection : _liveConnections()) {
    if (connection->isStalled()) ++count;
  }
  return count;
}

bool FakeHttpServer::waitForStalled(int count, int realMs) {
  return waitUntil([this, count]() { return stalledCount() >= count; }, realMs);
}

int FakeHttpServer::openConnectionCount() const {
  int count = 0;
  for (auto *connection : _liveConnections()) {
    if (connection->isOpen()) ++count;
  }
  return count;
}

void FakeHttpServer::release() {
  for (auto *connection : _liveConnections()) connection->release();
}

void FakeHttpServer::stop() {
  _listener->close();
  for (auto *connection : _liveConnections()) connection->abort();
  // Clearing drops the pointers only; connectionCount keeps its running total.
  _connections.clear();
}

void FakeHttpServer::_accept() {
  while (QTcpSocket *socket = _listener->nextPendingConnection()) {
    // Dead pointers are pruned on each accept so the list does not grow with closed connections,
    // and the pre-increment numbers the first connection 1.
    _connections.removeIf([](const QPointer<FakeHttpConnection> &c) { return c.isNull(); });
    _connections.append(new FakeHttpConnection(socket, ++_connectionCount, this));
  }
}

QList<FakeHttpConnection *> FakeHttpServer::_liveConnections() const {
  QList<FakeHttpConnection *> live;
  for (const auto &connection : _connections) {
    if (connection) live.append(connection.data());
  }
  return live;
}

FakeHttpResponse FakeHttpServer::_respond(const FakeHttpRequest &request) {
  // Recorded before the answer is chosen, so a handler that reads requests() or lastRequest()
  // already sees this request.
  _requests.append(request);
  for (const Route &route : _routes) {
    // Routes are tried in the order added; an empty method matches any method, while the path must
    // be equal. Example: route("", "/x") answers both GET and POST /x, while /y falls through to
    // the queue.
    if ((route.method.isEmpty() || route.method == request.method) && route.path == request.path) return route.handler(request);
  }
  if (!_queue.empty()) {
    // Moved out and popped, so each queued answer serves exactly one request.
    FakeHttpResponse response = std::move(_queue.front());
    _queue.pop_front();
    return response;
  }
  if (_handler) return _handler(request);
  return FakeHttpResponse::text("No answer scripted for " + request.method + ' ' + request.path, 404);
}

} // namespace orvel::test
