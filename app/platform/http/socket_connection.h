#pragma once
// One HTTP/1.1 request on a connection of its own, run on a thread of its
// own: connects (TLS for https, with the process's TLS configuration),
// writes the request, reads the answer and leaves the body in a
// BodyOutbox in large pieces. The event loop hears of it through the
// Events, each called on this connection's thread and expected to post.
#include "platform/http/body_outbox.h"
#include "platform/http/http_response_parser.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QSslSocket;

namespace orvel {

class SocketConnection final : public QObject {
public:
  struct Target {
    QString host;
    quint16 port = 0;
    bool tls = false;
    QByteArray request; // the whole request as sent
    bool bodiless = false;
    qint64 pieceBytes = 1 << 20; // what makes a hand-over due at once
  };
  struct Events {
    std::function<void()> sent;
    std::function<void(HttpResponseParser::Head)> head;
    std::function<void()> bodyReady; // take from the outbox
    std::function<void(QString)> failed;
    std::function<void()> finished;
  };

  SocketConnection(Target target, std::shared_ptr<BodyOutbox> outbox, Events events);
  ~SocketConnection() override;

  // On this connection's thread.
  void start();
  void resume();
  void abort();

private:
  void _onConnected();
  void _drain();
  void _onClosed();
  void _onError();
  void _collect(const char *data, qsizetype size);
  void _handOver();
  void _fail(const QString &message);
  void _finish();

  Target _target;
  std::shared_ptr<BodyOutbox> _outbox;
  Events _events;
  QSslSocket *_socket = nullptr;
  HttpResponseParser _parser;
  QByteArray _pending;         // read, not yet handed over
  QTimer _handOverTimer{this}; // a child, so it moves to the thread with us
  bool _ended = false;
};

} // namespace orvel
