#pragma once
// A loopback HTTP/1.1 server for tests, on the same event loop as the code
// under test. It answers each request from, in this order: a matching
// route, the queue of scripted answers, the handler, else 404. It records
// every request (method, path, query, headers in order, de-chunked body).
// Pauses in answers are real milliseconds; stalls last until release() or
// stop(), so limits under test can run on virtual time.
//
//   FakeHttpServer server;                       // or FakeHttpServer(FakeHttpServer::Mode::Https)
//   server.enqueue(FakeHttpResponse::json(R"({"ok":true})"));
//   auto response = test::awaitValue(client->send({"GET", server.url("/x?a=1")}, CancelToken()));
//   EXPECT_EQ(server.lastRequest().path, "/x");
#include "support/fake_http_request.h"
#include "support/fake_http_response.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

namespace orvel::test {

class FakeHttpConnection;

class FakeHttpServer : public QObject {
  Q_OBJECT
public:
  enum class Mode { Http, Https };
  using Handler = std::function<FakeHttpResponse(const FakeHttpRequest &)>;

  // Listens on 127.0.0.1 at a free port. Https uses TestCertificate; make
  // the client trust it with TrustTestCertificate.
  explicit FakeHttpServer(Mode mode = Mode::Http);
  ~FakeHttpServer() override;

  quint16 port() const;
  // "http://127.0.0.1:<port>" + pathAndQuery (https in Https mode).
  QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

  // The next request (any path) gets the front of the queue.
  void enqueue(FakeHttpResponse response);
  // Every request with this method ("" for any) and path (no query) gets it.
  void route(const QByteArray &method, const QByteArray &path, FakeHttpResponse response);
  void route(const QByteArray &method, const QByteArray &path, Handler handler);
  // Answers what no route and no queued answer takes.
  void setHandler(Handler handler);

  const QList<FakeHttpRequest> &requests() const { return _requests; }
  int requestCount() const { return _requests.size(); }
  const FakeHttpRequest &lastRequest() const;
  // Pumps the event loop until count requests have arrived (real time only
  // as a safety net).
  bool waitForRequests(int count, int realMs = 10000);

  // Answers now stalled (silent, stallHead, stall).
  int stalledCount() const;
  bool waitForStalled(int count = 1, int realMs = 10000);
  // Continues every stalled answer.
  void release();

  // Connections accepted so far, and those still open.
  int connectionCount() const { return _connectionCount; }
  int openConnectionCount() const;
  // Closes the listener and every connection.
  void stop();

private:
  friend class FakeHttpConnection;
  struct Route {
    QByteArray method;
    QByteArray path;
    Handler handler;
  };

  void _accept();
  FakeHttpResponse _respond(const FakeHttpRequest &request);
  QList<FakeHttpConnection *> _liveConnections() const;

  Mode _mode;
  QTcpServer *_listener = nullptr;
  QList<QPointer<FakeHttpConnection>> _connections;
  int _connectionCount = 0;
  QList<Route> _routes;
  std::deque<FakeHttpResponse> _queue;
  Handler _handler;
  QList<FakeHttpRequest> _requests;
};

} // namespace orvel::test
