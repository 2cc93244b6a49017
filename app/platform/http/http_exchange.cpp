#include "platform/http/http_exchange.h"

#include "core/event_loop.h"
#include "platform/http/http_failure_text.h"

#include <QMetaObject>
#include <QNetworkRequest>

namespace orvel {

namespace {

// Qt reports an answer with a 4xx/5xx status as an error too; only failures
// of the transfer itself count as transport errors.
bool isTransportError(QNetworkReply::NetworkError error, bool headArrived) {
  if (error == QNetworkReply::NoError) return false;
  if (!headArrived) return true;
  const int code = error;
  if (code >= 1 && code <= 99) return true;
  if (error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError) return true;
  if (code >= 101 && code <= 199) return error != QNetworkReply::ProxyAuthenticationRequiredError;
  return false;
}

} // namespace

std::shared_ptr<HttpExchange> HttpExchange::start(QNetworkReply *reply, Mode mode, const HttpClient::Options &options,
                                                  std::shared_ptr<void> keepAlive, const CancelToken &cancel) {
  auto exchange = std::shared_ptr<HttpExchange>(new HttpExchange(reply, mode, options, std::move(keepAlive)));
  exchange->_connect(cancel);
  return exchange;
}

HttpExchange::HttpExchange(QNetworkReply *reply, Mode mode, const HttpClient::Options &options, std::shared_ptr<void> keepAlive)
    : _reply(reply), _url(reply->url()), _mode(mode), _options(options), _keepAlive(std::move(keepAlive)) {
  if (_mode == Mode::Streamed) _bodyController = StreamController<QByteArray>::create();
}

void HttpExchange::_connect(const CancelToken &cancel) {
  // The connections own the exchange: it lives as long as its reply.
  auto self = shared_from_this();
  QNetworkReply *reply = _reply;
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [self]() { self->_connected(); });
  QObject::connect(reply, &QNetworkReply::encrypted, reply, [self]() { self->_connected(); });
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [self](qint64 sent, qint64) {
    if (sent > 0) self->_connected();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [self]() { self->_takeHead(); });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [self]() { self->_onReadyRead(); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [self]() { self->_onFinished(); });
  if (_bodyController) {
    std::weak_ptr<HttpExchange> weak = self;
    _bodyController->setOnCancel([weak]() {
      if (auto exchange = weak.lock()) exchange->_cancelBody();
    });
  }
  std::weak_ptr<HttpExchange> weak = self;
  _cancelHook = cancel.onCancel([weak]() {
    if (auto exchange = weak.lock()) exchange->abortWith(QStringLiteral("Request cancelled"));
  });
}

void HttpExchange::armConnectLimit() {
  if (_connecting || _connectionUp || _ended) return;
  _connecting = true;
  _startLimit(_options.connectTimeout, httpConnectLimitText(_options.connectTimeout));
}

void HttpExchange::_connected() {
  if (_connectionUp || _ended) return;
  _connectionUp = true;
  _limit.stop();
}

void HttpExchange::_takeHead() {
  if (_headTaken || _ended || !_reply) return;
  const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  _headTaken = true;
  _connectionUp = true;
  _statusCode = status.toInt();
  _reasonPhrase = _reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  for (const auto &[name, value] : _reply->rawHeaderPairs()) _headers.add(name, value);
  _startLimit(_options.idleTimeout, httpIdleLimitText(_options.idleTimeout));
  _wake();
}

void HttpExchange::_onReadyRead() {
  if (_ended || !_reply) return;
  _takeHead();
  const qint64 waiting = _reply->bytesAvailable();
  const QByteArray piece = _reply->readAll();
  _boundReadBufferIfBehind(waiting);
  if (piece.isEmpty()) return;
  _received += piece.size();
  if (_headTaken) _startLimit(_options.idleTimeout, httpIdleLimitText(_options.idleTimeout));
  if (_bodyController) _bodyController->add(piece);
  else _body += piece;
}

void HttpExchange::_boundReadBufferIfBehind(qint64 waiting) {
  // Qt's own bound on what an answer holds unread makes its network thread
  // read the socket in step with this thread, piece by piece, at about
  // half the rate. So an answer starts unbounded, which costs nothing while
  // this thread keeps up. Qt hands over everything that arrived since the
  // last readyRead in one go, so what waits now is how far this thread
  // has fallen behind (a slow disk, a long frame). Past the limit, Qt's
  // bound holds the sender back for the rest of the answer. It is never
  // lifted: Qt counts what is in flight only while a bound is set, and a
  // bound set again after a gap could count bytes that never get freed.
  // It is set after the backlog was taken, so Qt does not count the
  // backlog's release against bytes it never counted.
  if (_readBounded || _options.readBufferSize <= 0) return;
  if (waiting <= _options.readBufferSize) return;
  _readBounded = true;
  _reply->setReadBufferSize(_options.readBufferSize);
}

void HttpExchange::_onFinished() {
  QNetworkReply *reply = _reply;
  if (!reply) return;
  reply->deleteLater();
  if (_ended) return;
  _takeHead();
  if (reply->error() == QNetworkReply::ContentReSendError && !_headTaken) {
    // Qt wanted to send the request again; we never do that on our own.
    _fail(_withUrl(QStringLiteral("Connection closed before the answer arrived; the request was not sent again")));
    return;
  }
  if (isTransportError(reply->error(), _headTaken)) {
    _fail(_withUrl(reply->errorString()));
    return;
  }
  if (!_headTaken) {
    _fail(_withUrl(QStringLiteral("No HTTP answer")));
    return;
  }
  const QByteArray rest = reply->readAll();
  _received += rest.size();
  if (!rest.isEmpty()) {
    if (_bodyController) _bodyController->add(rest);
    else _body += rest;
  }
  // Qt 6.4 may finish a reply whose connection closed mid-body as if it
  // were complete; a stated length tells.
  if (const auto expected = _expectedLength(); expected && _received < *expected) {
    _fail(_withUrl(QStringLiteral("Connection closed before the full body was received")));
    return;
  }
  _end();
}

std::optional<qint64> HttpExchange::_expectedLength() const {
  // Qt drops Content-Length when it decompresses: one still present counts
  // the bytes we read.
  if (!_reply || _reply->operation() == QNetworkAccessManager::HeadOperation) return std::nullopt;
  if ((_statusCode >= 100 && _statusCode < 200) || _statusCode == 204 || _statusCode == 304) return std::nullopt;
  const auto value = _headers.get("Content-Length");
  if (!value) return std::nullopt;
  bool ok = false;
  const qint64 length = value->trimmed().toLongLong(&ok);
  if (!ok || length < 0) return std::nullopt;
  return length;
}

void HttpExchange::abortWith(const QString &message) {
  if (_ended) return;
  _fail(_withUrl(message));
  _queueAbort();
}

void HttpExchange::_cancelBody() {
  if (_ended) return;
  _end();
  _queueAbort();
}

void HttpExchange::_fail(const QString &message) {
  if (_ended) return;
  _error.emplace(message);
  if (_bodyController && _headTaken) _bodyController->addError(*_error);
  _end();
}

void HttpExchange::_end() {
  _ended = true;
  _limit.stop();
  _cancelHook.reset();
  if (_bodyController) _bodyController->close();
  _wake();
  if (auto onEnd = std::move(_onEnd)) onEnd();
  // Released from the event loop, never inside a signal of the reply the
  // owner may be about to delete.
  postToEventLoop([keepAlive = std::move(_keepAlive)]() {});
}

void HttpExchange::_queueAbort() {
  // Never inline: aborting emits the reply's signals synchronously.
  QPointer<QNetworkReply> reply = _reply;
  if (!reply) return;
  QMetaObject::invokeMethod(
      reply,
      [reply]() {
        if (reply && reply->isRunning()) reply->abort();
      },
      Qt::QueuedConnection);
}

void HttpExchange::_wake() {
  if (!_waiter || !_reached(_waitUntilEnd)) return;
  auto handle = std::exchange(_waiter, {});
  postToEventLoop([self = shared_from_this(), handle]() { handle.resume(); });
}

void HttpExchange::_startLimit(std::chrono::milliseconds limit, const QString &message) {
  std::weak_ptr<HttpExchange> weak = weak_from_this();
  _limit.start(limit, [weak, message]() {
    if (auto exchange = weak.lock()) exchange->abortWith(message);
  });
}

QString HttpExchange::_withUrl(const QString &message) const { return httpFailureText(message, _url); }

void HttpExchange::_throwIfFailed() const {
  if (_error) throw *_error;
}

HttpResponse HttpExchange::takeResponse() {
  _throwIfFailed();
  HttpResponse response;
  response.statusCode = _statusCode;
  response.reasonPhrase = _reasonPhrase;
  response.headers = _headers;
  response.body = std::move(_body);
  return response;
}

StreamedHttpResponse HttpExchange::takeStreamedResponse() {
  // A failure after the head travels in the body stream.
  if (!_headTaken) _throwIfFailed();
  StreamedHttpResponse response;
  response.statusCode = _statusCode;
  response.reasonPhrase = _reasonPhrase;
  response.headers = _headers;
  response.body = _bodyController->stream();
  return response;
}

} // namespace orvel
