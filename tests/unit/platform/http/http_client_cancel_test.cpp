// Cancels reach the wire in every phase of a request, a request that is not
// idempotent goes out once, and the connection limit leaves Qt's per-host
// queue alone.
#include "core/task_timeout.h"
#include "platform/http/http_client.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"
#include "support/virtual_time.h"
#include "http_body_log.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpResponse;
using test::FakeHttpServer;
using test::recordBody;
using test::waitUntil;

HttpRequest request(QByteArray method, QUrl url, QByteArray body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  if (!r.body.isEmpty()) r.headers.set("Content-Type", "application/json");
  return r;
}

QCoro::Task<void> awaitHead(std::shared_ptr<HttpClient> client, HttpRequest r, CancelToken cancel) {
  co_await client->sendStreamed(std::move(r), cancel);
}

class HttpClientCancelTest : public test::VirtualTimeTest {
protected:
  void TearDown() override {
    server.release();
    client->close();
    test::pumpEvents();
  }

  FakeHttpServer server;
  std::shared_ptr<HttpClient> client = HttpClient::create();
};

TEST_F(HttpClientCancelTest, CancelWhileWaitingForTheHeadOrReadingTheBodyClosesTheConnection) {
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed);
    server.enqueue(FakeHttpResponse::silent());
    CancelSource source;
    const QUrl url = server.url("/head?key=secret");
    auto pending = streamed ? test::probe(awaitHead(client, request("POST", url, "{}"), source.token()))
                            : test::probe([](std::shared_ptr<HttpClient> c, HttpRequest r, CancelToken t) -> QCoro::Task<void> {
                                co_await c->send(std::move(r), t);
                              }(client, request("POST", url, "{}"), source.token()));
    ASSERT_TRUE(server.waitForStalled());
    ASSERT_EQ(server.openConnectionCount(), 1);
    source.cancel();
    EXPECT_FALSE(pending->done); // never inside cancel()
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(errorText(pending->error), "ClientException: Request cancelled (" + server.url("/head").toString() + ")");
    ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
    server.release();
  }

  // Reading the body.
  server.enqueue(FakeHttpResponse::eventStream().write("data: a\n\n").stall());
  CancelSource source;
  const auto response = test::awaitValue(client->sendStreamed(request("GET", server.url("/body")), source.token()));
  auto log = recordBody(response.body);
  ASSERT_TRUE(waitUntil([&] { return !log->pieces.isEmpty(); }));
  source.cancel();
  ASSERT_TRUE(waitUntil([&] { return log->done; }));
  EXPECT_EQ(log->order, "dex");
  EXPECT_TRUE(log->errors.value(0).startsWith("ClientException: Request cancelled")) << log->errors.value(0).toStdString();
  ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));

  // A cancel after the end changes nothing; an operation already stopped sends nothing.
  source.cancel();
  const int seen = server.requestCount();
  auto refused = test::probe(awaitHead(client, request("GET", server.url("/late")), source.token()));
  ASSERT_TRUE(refused->done);
  EXPECT_TRUE(errorText(refused->error).startsWith("ClientException: Request cancelled"));
  test::pumpEvents();
  EXPECT_EQ(server.requestCount(), seen);
}

TEST_F(HttpClientCancelTest, CancelWhileConnectingFailsAtOnce) {
  // Accepts TCP but never speaks TLS: the request stays in its connecting phase.
  QTcpServer mute;
  ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
  CancelSource source;
  auto pending = test::probe(awaitHead(
      client, request("POST", QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(mute.serverPort())), "{}"), source.token()));
  ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
  QTcpSocket *accepted = mute.nextPendingConnection();
  source.cancel();
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_TRUE(errorText(pending->error).startsWith("ClientException: Request cancelled"));
  // Nothing of the request was written: the TLS handshake never finished.
  // (Qt may keep establishing that connection for later requests.)
  accepted->close();
}

TEST_F(HttpClientCancelTest, CancelWhileQueuedBehindTheSixConnectionsOfAHostNeverSendsIt) {
  server.setHandler([](const test::FakeHttpRequest &) { return FakeHttpResponse(200, "ok").stallHead(); });
  std::vector<std::shared_ptr<test::TaskProbe<HttpResponse>>> busy;
  for (int i = 0; i < 6; ++i) busy.push_back(test::probe(client->send(request("GET", server.url("/busy")), CancelToken())));
  ASSERT_TRUE(server.waitForStalled(6));
  CancelSource source;
  auto queued = test::probe(client->send(request("POST", server.url("/queued"), "{}"), source.token()));
  test::pumpEvents();
  source.cancel();
  ASSERT_TRUE(waitUntil([&] { return queued->done; }));
  EXPECT_TRUE(errorText(queued->error).startsWith("ClientException: Request cancelled"));
  ASSERT_TRUE(waitUntil([&] {
    server.release();
    return std::all_of(busy.begin(), busy.end(), [](const auto &p) { return p->done; });
  }));
  test::pumpEvents();
  for (const auto &r : server.requests()) EXPECT_EQ(r.path, "/busy");
  EXPECT_EQ(server.requestCount(), 6);
}

TEST_F(HttpClientCancelTest, TimeOutAbortsTheRequestItBounds) {
  server.enqueue(FakeHttpResponse::silent());
  CancelSource attempt;
  auto pending = test::probe(withTimeout(client->send(request("POST", server.url("/slow"), "{}"), attempt.token()), 30s,
                                         "Request timed out after 30s", attempt));
  ASSERT_TRUE(server.waitForStalled());
  time.advance(30s);
  ASSERT_TRUE(pending->done);
  EXPECT_EQ(errorText(pending->error), "TimeoutException: Request timed out after 30s");
  ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
}

TEST_F(HttpClientCancelTest, PostGoesOutOnceWhenTheServerClosesBeforeAnswering) {
  // On a fresh connection and on a kept-alive one; plain and multipart bodies.
  for (bool reused : {false, true}) {
    for (bool multipart : {false, true}) {
      SCOPED_TRACE(testing::Message() << "reused " << reused << " multipart " << multipart);
      FakeHttpServer fresh;
      if (reused) {
        fresh.enqueue(FakeHttpResponse(200, "warm"));
        EXPECT_EQ(test::awaitValue(client->send(request("GET", fresh.url("/warm")), CancelToken())).body, "warm");
      }
      fresh.enqueue(FakeHttpResponse::hangUp());
      fresh.enqueue(FakeHttpResponse::hangUp());
      fresh.enqueue(FakeHttpResponse::json("{\"second\":true}"));
      const int before = fresh.requestCount();
      std::shared_ptr<test::TaskProbe<HttpResponse>> sent;
      if (multipart) {
        sent = test::probe(
            client->sendMultipart(fresh.url("/generate"), {}, {{"prompt", "a cat", std::nullopt, {}}}, CancelToken()));
      } else {
        sent = test::probe(client->send(request("POST", fresh.url("/generate"), "{\"prompt\":\"a cat\"}"), CancelToken()));
      }
      ASSERT_TRUE(waitUntil([&] { return sent->done; }));
      test::pumpEvents(20);
      EXPECT_EQ(fresh.requestCount() - before, 1);
      EXPECT_EQ(fresh.requestCount() > before ? fresh.lastRequest().path : QByteArray(), "/generate");
      ASSERT_TRUE(errorIs<HttpClientException>(sent->error));
      EXPECT_TRUE(errorText(sent->error).contains("Connection closed before the answer")) << errorText(sent->error).toStdString();
      if (reused) EXPECT_EQ(fresh.lastRequest().connection, 1);
    }
  }
  // The body still arrives whole when the server answers.
  server.enqueue(FakeHttpResponse::json("{\"ok\":true}"));
  const QByteArray body(300'000, 'x');
  const auto ok = test::awaitValue(client->send(request("POST", server.url("/big"), body), CancelToken()));
  EXPECT_EQ(ok.statusCode, 200);
  EXPECT_EQ(server.lastRequest().body.size(), body.size());
  EXPECT_EQ(server.lastRequest().header("Content-Length"), QByteArray::number(body.size()));
  // An empty POST too.
  server.enqueue(FakeHttpResponse::json("{}"));
  EXPECT_EQ(test::awaitValue(client->send(request("POST", server.url("/empty")), CancelToken())).statusCode, 200);
  EXPECT_EQ(server.lastRequest().header("Content-Length"), QByteArray("0"));
}

TEST_F(HttpClientCancelTest, TimeInTheHostQueueDoesNotCountAgainstTheConnectionLimit) {
  // Eight slow requests on one client: Qt runs six per host and queues two.
  server.setHandler([](const test::FakeHttpRequest &) { return FakeHttpResponse(200, "done").stallHead(); });
  std::vector<std::shared_ptr<test::TaskProbe<HttpResponse>>> pending;
  for (int i = 0; i < 8; ++i) pending.push_back(test::probe(client->send(request("GET", server.url("/media")), CancelToken())));
  ASSERT_TRUE(server.waitForStalled(6));
  // Every started request is on its way: no limit runs for any of them.
  ASSERT_TRUE(waitUntil([&] { return time.timers().pendingTimers() == 0; }));
  time.advance(10min);
  for (const auto &p : pending) EXPECT_FALSE(p->done);
  ASSERT_TRUE(waitUntil([&] {
    server.release();
    return std::all_of(pending.begin(), pending.end(), [](const auto &p) { return p->done; });
  }));
  for (const auto &p : pending) {
    ASSERT_FALSE(p->error) << errorText(p->error).toStdString();
    EXPECT_EQ(p->value->body, "done");
  }
  EXPECT_EQ(server.requestCount(), 8);
}

TEST_F(HttpClientCancelTest, QueuedRequestsGetTheirConnectionLimitWhenTheyStartConnecting) {
  // A host that never finishes its TLS handshake: six requests connect and
  // time out after 30 s; only then do the queued two start connecting.
  QTcpServer mute;
  ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
  const QUrl url(QStringLiteral("https://127.0.0.1:%1/x").arg(mute.serverPort()));
  std::vector<std::shared_ptr<test::TaskProbe<HttpResponse>>> pending;
  for (int i = 0; i < 8; ++i) pending.push_back(test::probe(client->send(request("GET", url), CancelToken())));
  ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
  EXPECT_EQ(time.timers().pendingTimers(), 6u);
  time.advance(30s);
  auto doneCount = [&] { return std::count_if(pending.begin(), pending.end(), [](const auto &p) { return p->done; }); };
  EXPECT_EQ(doneCount(), 6);
  ASSERT_TRUE(waitUntil([&] { return time.timers().pendingTimers() == 2; }));
  time.advance(29s);
  EXPECT_EQ(doneCount(), 6);
  time.advance(1s);
  EXPECT_EQ(doneCount(), 8);
  for (const auto &p : pending)
    EXPECT_EQ(errorText(p->error), "ClientException: Connection timed out after 30s (" + url.toString() + ")");
  test::pumpEvents();
}

} // namespace
} // namespace orvel
