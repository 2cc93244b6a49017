#pragma once
// One request in flight: follows its QNetworkReply through signals (never by
// awaiting the reply itself), enforces the connection and idle limits on the
// installed Timers, aborts when its cancel token is cancelled, and hands the
// answer to one waiting coroutine. Every outcome reaches the waiter and the
// body stream from the event loop.
//
// The connection limit runs from armConnectLimit(), which the client calls
// when Qt takes the request out of its per-host queue (six connections per
// host), until the request is on its way: time spent queued does not count.
// (Qt 6.4's socketStartedConnecting cannot mark that moment: when it opens
// several connections at once it tells only one of the waiting replies.)
#include "core/stream.h"
#include "core/timers.h"
#include "platform/http/exchange_limit.h"
#include "platform/http/http_client.h"

#include <QNetworkReply>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
public:
  enum class Mode { Buffered, Streamed };

  // Suspends until the head has arrived (Streamed) or the exchange ended.
  class Waiter {
  public:
    explicit Waiter(std::shared_ptr<HttpExchange> exchange, bool untilEnd)
        : _exchange(std::move(exchange)), _untilEnd(untilEnd) {}
    bool await_ready() const noexcept { return _exchange->_reached(_untilEnd); }
    void await_suspend(std::coroutine_handle<> handle) noexcept {
      _exchange->_waiter = handle;
      _exchange->_waitUntilEnd = _untilEnd;
    }
    void await_resume() const noexcept {}

  private:
    std::shared_ptr<HttpExchange> _exchange;
    bool _untilEnd;
  };

  // keepAlive is held until the exchange ends (the owner of the reply).
  static std::shared_ptr<HttpExchange> start(QNetworkReply *reply, Mode mode, const HttpClient::Options &options,
                                             std::shared_ptr<void> keepAlive, const CancelToken &cancel);
  HttpExchange(const HttpExchange &) = delete;
  HttpExchange &operator=(const HttpExchange &) = delete;

  Waiter untilHead() { return Waiter(shared_from_this(), false); }
  Waiter untilEnd() { return Waiter(shared_from_this(), true); }

  // Fails the exchange with message (the URL is appended) and aborts the
  // reply through a queued call. Does nothing once it has ended.
  void abortWith(const QString &message);
  bool hasEnded() const { return _ended; }
  // Starts the connection limit (once; not after the request went out).
  void armConnectLimit();

  // After untilEnd: the whole answer, or the failure thrown.
  HttpResponse takeResponse();
  // After untilHead: the head with the body stream, or the failure thrown.
  StreamedHttpResponse takeStreamedResponse();

  // Called once when the exchange ends, whatever the outcome.
  void setOnEnd(std::function<void()> onEnd) { _onEnd = std::move(onEnd); }

private:
  HttpExchange(QNetworkReply *reply, Mode mode, const HttpClient::Options &options, std::shared_ptr<void> keepAlive);

  void _connect(const CancelToken &cancel);
  void _takeHead();
  void _onReadyRead();
  // waiting: what the reply held before this thread read it.
  void _boundReadBufferIfBehind(qint64 waiting);
  void _onFinished();
  void _connected();
  void _fail(const QString &message);
  void _end();
  void _cancelBody();
  void _queueAbort();
  bool _reached(bool untilEnd) const { return _ended || (!untilEnd && _headTaken); }
  void _wake();
  // The limit that fails the exchange with message when it runs out.
  void _startLimit(std::chrono::milliseconds limit, const QString &message);
  QString _withUrl(const QString &message) const;
  std::optional<qint64> _expectedLength() const;
  void _throwIfFailed() const;

  QPointer<QNetworkReply> _reply;
  QUrl _url;
  Mode _mode;
  HttpClient::Options _options;
  std::shared_ptr<void> _keepAlive;
  std::function<void()> _onEnd;

  CancelHook _cancelHook;
  bool _headTaken = false;
  bool _connecting = false;
  bool _connectionUp = false;
  bool _ended = false;
  bool _readBounded = false;
  int _statusCode = 0;
  QByteArray _reasonPhrase;
  HttpHeaders _headers;
  QByteArray _body;
  qint64 _received = 0;
  std::shared_ptr<StreamController<QByteArray>> _bodyController;
  std::optional<HttpClientException> _error;

  ExchangeLimit _limit{_options.timers};
  std::coroutine_handle<> _waiter;
  bool _waitUntilEnd = false;
};

} // namespace orvel
