#include "platform/http/socket_connection.h"

#include <QSslSocket>

namespace orvel {

namespace {
// A short wait gathers what trickles in on a slow link into one hand-over,
// while the event loop still sees each piece within a frame or two.
constexpr std::chrono::milliseconds kHandOverDelay{10};
} // namespace

SocketConnection::SocketConnection(Target target, std::shared_ptr<BodyOutbox> outbox, Events events)
    : _target(std::move(target)), _outbox(std::move(outbox)), _events(std::move(events)),
      _parser(
          _target.bodiless, [this](HttpResponseParser::Head head) { _events.head(std::move(head)); },
          [this](const char *data, qsizetype size) { _collect(data, size); }) {
  _handOverTimer.setSingleShot(true);
  _handOverTimer.setInterval(kHandOverDelay);
  QObject::connect(&_handOverTimer, &QTimer::timeout, this, [this] { _handOver(); });
}

SocketConnection::~SocketConnection() = default;

void SocketConnection::start() {
  _socket = new QSslSocket(this);
  // Bounds what the socket reads ahead of us while the outbox is full.
  _socket->setReadBufferSize(_target.pieceBytes);
  QObject::connect(_socket, &QSslSocket::readyRead, this, [this] { _drain(); });
  QObject::connect(_socket, &QAbstractSocket::disconnected, this, [this] { _onClosed(); });
  QObject::connect(_socket, &QAbstractSocket::errorOccurred, this, [this] { _onError(); });
  if (_target.tls) {
    QObject::connect(_socket, &QSslSocket::encrypted, this, [this] { _onConnected(); });
    _socket->connectToHostEncrypted(_target.host, _target.port);
  } else {
    QObject::connect(_socket, &QAbstractSocket::connected, this, [this] { _onConnected(); });
    _socket->connectToHost(_target.host, _target.port);
  }
}

void SocketConnection::_onConnected() {
  if (_ended) return;
  _socket->write(_target.request);
  _events.sent();
}

void SocketConnection::resume() { _drain(); }

void SocketConnection::abort() {
  _ended = true;
  _handOverTimer.stop();
  if (_socket) _socket->abort();
}

void SocketConnection::_drain() {
  if (_ended || !_socket || _outbox->isFull()) return;
  const QByteArray bytes = _socket->readAll();
  if (!bytes.isEmpty() && !_parser.feed(bytes)) {
    _fail(_parser.error());
    return;
  }
  if (_parser.isDone()) {
    _finish();
    return;
  }
  if (_pending.size() >= _target.pieceBytes) _handOver();
  else if (!_pending.isEmpty() && !_handOverTimer.isActive()) _handOverTimer.start();
}

void SocketConnection::_collect(const char *data, qsizetype size) {
  if (_pending.isEmpty()) _pending.reserve(_target.pieceBytes);
  _pending.append(data, size);
}

void SocketConnection::_handOver() {
  _handOverTimer.stop();
  if (_pending.isEmpty()) return;
  if (_outbox->put(std::exchange(_pending, {}))) _events.bodyReady();
}

void SocketConnection::_onClosed() {
  if (_ended) return;
  // What arrived before the close is read first, whether or not the
  // outbox has room: the socket holds at most one piece.
  const QByteArray rest = _socket->readAll();
  if (!rest.isEmpty() && !_parser.feed(rest)) {
    _fail(_parser.error());
    return;
  }
  if (!_parser.finishAtClose()) {
    _fail(_parser.error());
    return;
  }
  _finish();
}

void SocketConnection::_onError() {
  if (_ended) return;
  // The peer closing is the answer's end for a body framed by the close.
  if (_socket->error() == QAbstractSocket::RemoteHostClosedError) {
    _onClosed();
    return;
  }
  _fail(_socket->errorString());
}

void SocketConnection::_fail(const QString &message) {
  if (_ended) return;
  // What came before the failure still reaches the reader (a partial file
  // keeps it for a resume).
  _handOver();
  _events.failed(message);
  abort();
}

void SocketConnection::_finish() {
  if (_ended) return;
  // Told before the close: whoever sees the connection end finds the
  // answer's end already on its way.
  _handOver();
  _events.finished();
  abort();
}

} // namespace orvel
