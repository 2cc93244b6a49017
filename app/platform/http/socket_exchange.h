#pragma once
// A streamed GET (or HEAD) whose body may be large, on a connection and a
// thread of its own (SocketConnection), so the body reaches the event loop
// in pieces of up to a mebibyte instead of a few kilobytes each: Qt's
// network stack hands a body over a few kilobytes at a time, and at
// hundreds of mebibytes a second the per-piece wake-ups of both threads
// bound the rate. The event loop side: the connection and idle limits on
// the installed Timers, the cancel token, the waiter and the body stream,
// with the same outcomes and texts as an HttpExchange. Every end stops the
// connection on its thread at once, which closes it on the wire.
#include "core/cancel_token.h"
#include "core/stream.h"
#include "core/timers.h"
#include "platform/http/exchange_limit.h"
#include "platform/http/http_client.h"
#include "platform/http/http_response_parser.h"

#include <QObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace orvel {

class BodyOutbox;
class SocketConnection;

class SocketExchange : public std::enable_shared_from_this<SocketExchange> {
public:
  class HeadWaiter {
  public:
    explicit HeadWaiter(std::shared_ptr<SocketExchange> exchange) : _exchange(std::move(exchange)) {}
    bool await_ready() const noexcept { return _exchange->_headTaken || _exchange->_ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { _exchange->_waiter = handle; }
    void await_resume() const noexcept {}

  private:
    std::shared_ptr<SocketExchange> _exchange;
  };

  // Whether this exchange serves the request: a bodiless GET or HEAD whose
  // body is streamed with a read bound (a large body).
  static bool serves(const HttpRequest &request, const HttpClient::Options &options);
  // keepAlive is held until the exchange ends (the client). Throws
  // HttpClientException for a header that cannot be sent as it is.
  static std::shared_ptr<SocketExchange> start(const HttpRequest &request, const HttpClient::Options &options,
                                               std::shared_ptr<void> keepAlive, const CancelToken &cancel);
  ~SocketExchange();
  SocketExchange(const SocketExchange &) = delete;
  SocketExchange &operator=(const SocketExchange &) = delete;

  HeadWaiter untilHead() { return HeadWaiter(shared_from_this()); }
  // After untilHead: the head with the body stream, or the failure thrown.
  StreamedHttpResponse takeStreamedResponse();

  // Fails the exchange with message (the URL is appended) and stops the
  // connection. Does nothing once it has ended.
  void abortWith(const QString &message);
  bool hasEnded() const { return _ended; }
  void setOnEnd(std::function<void()> onEnd) { _onEnd = std::move(onEnd); }

private:
  SocketExchange(const HttpRequest &request, const HttpClient::Options &options, std::shared_ptr<void> keepAlive);

  void _run(const CancelToken &cancel, QByteArray requestBytes);
  void _sent();
  void _takeHead(HttpResponseParser::Head head);
  void _takeBody();
  void _failed(const QString &message);
  void _finished();
  void _fail(const QString &message);
  void _end();
  void _stopConnection();
  void _wake();
  // The limit that fails the exchange with message when it runs out.
  void _startLimit(std::chrono::milliseconds limit, const QString &message);
  QString _withUrl(const QString &message) const;

  QUrl _url;
  bool _bodiless;
  HttpClient::Options _options;
  std::shared_ptr<void> _keepAlive;
  std::shared_ptr<SocketExchange> _self; // until it ends
  std::function<void()> _onEnd;
  CancelHook _cancelHook;

  std::shared_ptr<BodyOutbox> _outbox;
  QObject _loopSide; // receives the connection's events on the event loop
  QThread *_thread = nullptr;
  SocketConnection *_connection = nullptr; // lives on _thread

  bool _connectionUp = false;
  bool _headTaken = false;
  bool _ended = false;
  int _statusCode = 0;
  QByteArray _reasonPhrase;
  HttpHeaders _headers;
  std::shared_ptr<StreamController<QByteArray>> _bodyController = StreamController<QByteArray>::create();
  std::optional<HttpClientException> _error;
  ExchangeLimit _limit{_options.timers};
  std::coroutine_handle<> _waiter;
};

} // namespace orvel
