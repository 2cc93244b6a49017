/*
 * Runs one GET or HEAD on a connection of its own. start() builds the wire request, and _run()
 * starts a SocketConnection on a new QThread whose events are posted back to the event loop. There
 * _sent, _takeHead, _takeBody, _failed and _finished update the exchange and feed the body stream
 * from the shared BodyOutbox. A connect limit runs until the request is written; an idle limit
 * then restarts with the head and with each batch of body. _end, reached from every path that
 * stops the exchange, stops the limit, the cancel hook, the stream and the connection, wakes the
 * waiter and gives up the exchange's hold on itself.
 */
#include "platform/http/socket_exchange.h"

#include "core/event_loop.h"
#include "platform/http/body_outbox.h"
#include "platform/http/http_failure_text.h"
#include "platform/http/socket_connection.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace orvel {

namespace {

// The biggest piece handed to the event loop at once.
constexpr qint64 kPieceBytes = 1 << 20;

// A CR, LF or NUL in a name or value would end the line or the head early on the wire.
bool sendable(const QByteArray &text) { return !text.contains('\r') && !text.contains('\n') && !text.contains('\0'); }

// Fields whose value follows from how this client sends.
bool isOwnField(const QByteArray &name) {
  // The caller's values for these are dropped; Host is written from the URL by requestBytes.
  for (const char *own : {"Host", "Connection", "Content-Length", "Transfer-Encoding"})
    if (name.compare(own, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// The request as it goes on the wire. The connection carries this one
// request and is closed after its answer; the host, length and framing
// are this client's to state.
QByteArray requestBytes(const HttpRequest &request, const QByteArray &method) {
  const QUrl &url = request.url;
  QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
  if (target.isEmpty()) target = "/";
  // For example, a path "/a b" with query "x=1" becomes "/a%20b?x=1", and an empty path is sent as
  // "/".
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
  QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  // An IPv6 literal gets its brackets back, and a port other than the scheme's default is
  // appended, so ::1 on port 8443 becomes "[::1]:8443".
  if (host.contains(':')) host = '[' + host + ']';
  const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  const int port = url.port(https ? 443 : 80);
  if (port != (https ? 443 : 80)) host += ':' + QByteArray::number(port);

  QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto &[name, value] : request.headers.entries()) {
    // Throws before the exchange exists, so a bad header means no thread and no bytes sent.
    if (name.isEmpty() || !sendable(name) || name.contains(':') || !sendable(value))
      throw HttpClientException(httpFailureText(QStringLiteral("Invalid request header"), url));
    if (!isOwnField(name)) bytes += name + ": " + value + "\r\n";
  }
  bytes += "\r\n";
  return bytes;
}

} // namespace

bool SocketExchange::serves(const HttpRequest &request, const HttpClient::Options &options) {
  const QByteArray method = request.method.toUpper();
  // A readBufferSize of 0 or less turns this path off.
  return options.readBufferSize > 0 && request.body.isEmpty() && (method == "GET" || method == "HEAD");
}

std::shared_ptr<SocketExchange> SocketExchange::start(const HttpRequest &request, const HttpClient::Options &options,
                                                      std::shared_ptr<void> keepAlive, const CancelToken &cancel) {
  // Built first, so an invalid header throws before any thread is started.
  QByteArray bytes = requestBytes(request, request.method.toUpper());
  auto exchange = std::shared_ptr<SocketExchange>(new SocketExchange(request, options, std::move(keepAlive)));
  exchange->_run(cancel, std::move(bytes));
  return exchange;
}

SocketExchange::SocketExchange(const HttpRequest &request, const HttpClient::Options &options, std::shared_ptr<void> keepAlive)
    : _url(request.url), _bodiless(request.method.toUpper() == "HEAD"), _options(options), _keepAlive(std::move(keepAlive)),
      _outbox(std::make_shared<BodyOutbox>(options.readBufferSize)) {}

// _stopConnection has queued the connection's abort and quit; wait() returns once that loop has
// run them.
SocketExchange::~SocketExchange() {
  _stopConnection();
  if (_thread) {
    // Stopping takes one turn of the connection's own loop.
    _thread->wait();
    delete _thread;
  }
}

void SocketExchange::_run(const CancelToken &cancel, QByteArray requestBytes) {
  // Nothing outside holds a running exchange (its events hold it weakly):
  // it holds itself until it ends.
  _self = shared_from_this();
  std::weak_ptr<SocketExchange> weak = weak_from_this();
  // Cancelling the body's subscription ends the exchange without an error.
  _bodyController->setOnCancel([weak]() {
    if (auto exchange = weak.lock()) {
      if (exchange->_ended) return;
      exchange->_end();
    }
  });
  // A cancelled token goes through abortWith, which records "Request cancelled" together with the
  // URL.
  _cancelHook = cancel.onCancel([weak]() {
    if (auto exchange = weak.lock()) exchange->abortWith(QStringLiteral("Request cancelled"));
  });
  if (_ended) return; // cancelled before it started

  SocketConnection::Target target;
  const bool https = _url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  target.host = _url.host();
  target.port = static_cast<quint16>(_url.port(https ? 443 : 80));
  target.tls = https;
  target.request = std::move(requestBytes);
  target.bodiless = _bodiless;
  // A readBufferSize of 4 MiB gives 1 MiB pieces, and 64 KiB gives 64 KiB pieces; the floor of 1
  // only matters for sizes that serves() already excludes.
  target.pieceBytes = std::min(kPieceBytes, std::max<qint64>(_options.readBufferSize, 1));

  // Posted from the connection's thread, each with its own copy of what
  // it reports. The exchange waits for that thread to end before it goes,
  // so the receiver outlives every post.
  using LoopCall = std::function<void(SocketExchange &)>;
  const auto post = [weak, receiver = &_loopSide](LoopCall call) {
    QMetaObject::invokeMethod(
        receiver,
        [weak, call = std::move(call)]() mutable {
          // The weak lock drops events that arrive after the exchange is gone.
          if (auto self = weak.lock()) call(*self);
        },
        Qt::QueuedConnection);
  };
  SocketConnection::Events events;
  events.sent = [post] { post([](SocketExchange &e) { e._sent(); }); };
  events.head = [post](HttpResponseParser::Head head) {
    post([head = std::move(head)](SocketExchange &e) mutable { e._takeHead(std::move(head)); });
  };
  events.bodyReady = [post] { post([](SocketExchange &e) { e._takeBody(); }); };
  events.failed = [post](QString message) { post([message](SocketExchange &e) { e._failed(message); }); };
  events.finished = [post] { post([](SocketExchange &e) { e._finished(); }); };

  _thread = new QThread;
  _thread->setObjectName(QStringLiteral("HttpBody"));
  _connection = new SocketConnection(std::move(target), _outbox, std::move(events));
  _connection->moveToThread(_thread);
  // The connection is deleted through deleteLater once its thread has finished.
  QObject::connect(_thread, &QThread::finished, _connection, &QObject::deleteLater);
  _thread->start();
  QMetaObject::invokeMethod(
      _connection, [connection = _connection]() { connection->start(); }, Qt::QueuedConnection);
  // The connect limit covers reaching the host, TLS included, until _sent stops it.
  _startLimit(_options.connectTimeout, httpConnectLimitText(_options.connectTimeout));
}

void SocketExchange::_sent() {
  if (_connectionUp || _ended) return;
  _connectionUp = true;
  _limit.stop();
}

void SocketExchange::_takeHead(HttpResponseParser::Head head) {
  // Only the first head counts, and none after the end.
  if (_headTaken || _ended) return;
  _headTaken = true;
  _connectionUp = true;
  _statusCode = head.statusCode;
  _reasonPhrase = std::move(head.reasonPhrase);
  _headers = std::move(head.headers);
  _startLimit(_options.idleTimeout, httpIdleLimitText(_options.idleTimeout));
  _wake();
}

void SocketExchange::_takeBody() {
  if (_ended) return;
  BodyOutbox::Taken taken = _outbox->take();
  // When the outbox was full, the connection stopped reading; resume() restarts its drain now that
  // this take has made room.
  if (taken.wasFull && _connection)
    QMetaObject::invokeMethod(
        _connection, [connection = _connection]() { connection->resume(); }, Qt::QueuedConnection);
  if (taken.pieces.isEmpty()) return;
  // Each non-empty batch restarts the idle limit, so the limit measures time without body data.
  _startLimit(_options.idleTimeout, httpIdleLimitText(_options.idleTimeout));
  for (QByteArray &piece : taken.pieces) _bodyController->add(std::move(piece));
}

void SocketExchange::_failed(const QString &message) {
  // Pieces already in the outbox reach the stream before the error, so the reader has the body up
  // to the failure.
  _takeBody();
  _fail(_withUrl(message));
}

void SocketExchange::_finished() {
  if (_ended) return;
  _takeBody();
  _end();
}

void SocketExchange::abortWith(const QString &message) {
  if (_ended) return;
  _fail(_withUrl(message));
}

void SocketExchange::_fail(const QString &message) {
  if (_ended) return;
  _error.emplace(message);
  // Before the head, the error is kept for takeStreamedResponse to throw; after it, the error goes
  // into the body stream.
  if (_headTaken) _bodyController->addError(*_error);
  _end();
}

void SocketExchange::_end() {
  _ended = true;
  _limit.stop();
  _cancelHook.reset();
  _bodyController->close();
  _stopConnection();
  _wake();
  // _onEnd is moved out first, so it runs at most once.
  if (auto onEnd = std::move(_onEnd)) onEnd();
  // Released from the event loop, never inside the caller's own call.
  postToEventLoop([self = std::move(_self), keepAlive = std::move(_keepAlive)]() {});
}

void SocketExchange::_stopConnection() {
  if (!_connection) return;
  // Clearing _connection makes later calls here, and the resume in _takeBody, skip it.
  SocketConnection *connection = std::exchange(_connection, nullptr);
  QThread *thread = _thread;
  // The connection's own loop closes the socket at once, then ends.
  QMetaObject::invokeMethod(
      connection,
      [connection, thread]() {
        connection->abort();
        thread->quit();
      },
      Qt::QueuedConnection);
}

void SocketExchange::_wake() {
  // The waiter resumes once the head has arrived or the exchange has ended. It resumes from the
  // event loop, not inside this call, and self keeps the exchange alive until then.
  if (!_waiter || !(_headTaken || _ended)) return;
  auto handle = std::exchange(_waiter, {});
  postToEventLoop([self = shared_from_this(), handle]() { handle.resume(); });
}

void SocketExchange::_startLimit(std::chrono::milliseconds limit, const QString &message) {
  std::weak_ptr<SocketExchange> weak = weak_from_this();
  // The callback holds the exchange weakly and does nothing once it is gone.
  _limit.start(limit, [weak, message]() {
    if (auto exchange = weak.lock()) exchange->abortWith(message);
  });
}

QString SocketExchange::_withUrl(const QString &message) const { return httpFailureText(message, _url); }

StreamedHttpResponse SocketExchange::takeStreamedResponse() {
  // A failure after the head travels in the body stream.
  if (!_headTaken && _error) throw *_error;
  StreamedHttpResponse response;
  response.statusCode = _statusCode;
  response.reasonPhrase = _reasonPhrase;
  response.headers = _headers;
  // The head fields are copied, while the body comes as the controller's stream.
  response.body = _bodyController->stream();
  return response;
}

} // namespace orvel
