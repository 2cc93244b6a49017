#include "platform/http/http_client.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/category_log.h"
#include "support/qt_printers.h"
#include "support/test_certificate.h"
#include "support/virtual_time.h"
#include "http_body_log.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using test::FakeHttpResponse;
using test::FakeHttpServer;
using test::recordBody;
using test::waitUntil;

HttpRequest request(QByteArray method, QUrl url, HttpHeaders headers = {}, QByteArray body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Failures are settled so that a test reads what was thrown.
QString failureOf(QCoro::Task<HttpResponse> task) {
  auto settled = test::settle(std::move(task));
  if (!settled->done) return QStringLiteral("<still pending>");
  if (!errorIs<HttpClientException>(settled->error)) return QStringLiteral("<no client failure>");
  return errorText(settled->error);
}

class HttpClientTest : public test::VirtualTimeTest {
protected:
  void TearDown() override {
    client->close();
    test::pumpEvents();
  }

  FakeHttpServer server;
  std::shared_ptr<HttpClient> client = HttpClient::create();
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyOfAnyStatus) {
  struct Case {
    int status;
    QByteArray body;
  };
  for (const Case &c : {Case{200, "hello"}, Case{404, "{\"error\":\"gone\"}"}, Case{500, "boom"}, Case{204, ""}}) {
    SCOPED_TRACE(c.status);
    server.enqueue(FakeHttpResponse(c.status, c.body).header("X-Trace", "t-1").header("Set-Cookie", "a=1"));
    const HttpResponse response = test::awaitValue(client->send(request("GET", server.url("/items?id=7&q=a+b")), CancelToken()));
    EXPECT_EQ(response.statusCode, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.get("x-trace"), QByteArray("t-1"));
  }
  const auto &seen = server.lastRequest();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/items");
  EXPECT_EQ(seen.queryItems().queryItemValue("id"), "7");
  // Cookies of an answer are never sent back by the client on its own.
  EXPECT_FALSE(seen.header("Cookie").has_value());
  EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(HttpClientTest, SendsMethodHeadersInOrderAndBody) {
  server.enqueue(FakeHttpResponse(201));
  const HttpHeaders headers{{"X-First", "1"}, {"Authorization", "Bearer t"}, {"X-Last", "3"}};
  const auto response = test::awaitValue(client->send(request("PUT", server.url("/u"), headers, "payload"), CancelToken()));
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.reasonPhrase, "Created");
  const auto &seen = server.lastRequest();
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, "payload");
  EXPECT_EQ(seen.header("content-length"), QByteArray("7"));
  QList<QByteArray> ours;
  for (const auto &[name, value] : seen.headers) {
    if (name.startsWith("X-") || name == "Authorization") ours.append(name);
  }
  EXPECT_EQ(ours, (QList<QByteArray>{"X-First", "Authorization", "X-Last"}));
}

TEST_F(HttpClientTest, HeadAnswerKeepsContentLengthWithoutBody) {
  server.enqueue(FakeHttpResponse(200).header("Content-Length", "12345"));
  const auto response = test::awaitValue(client->send(request("HEAD", server.url("/video.mp4")), CancelToken()));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.headers.get("content-length"), QByteArray("12345"));
  EXPECT_TRUE(response.body.isEmpty());
}

TEST_F(HttpClientTest, JsonContentTypeGetsUtf8Charset) {
  struct Case {
    QByteArray given;
    QByteArray sent;
  };
  for (const Case &c :
       {Case{"application/json", "application/json; charset=utf-8"}, Case{"Application/JSON", "Application/JSON; charset=utf-8"},
        Case{"application/json; charset=utf-8", "application/json; charset=utf-8"},
        Case{"application/json;Charset=UTF-8", "application/json;Charset=UTF-8"}, Case{"text/plain", "text/plain"}}) {
    SCOPED_TRACE(c.given.toStdString());
    server.enqueue(FakeHttpResponse(200));
    test::awaitValue(
        client->send(request("POST", server.url("/j"), {{"Content-Type", c.given}}, "{\"a\":\"é\"}"), CancelToken()));
    EXPECT_EQ(server.lastRequest().header("Content-Type"), c.sent);
    EXPECT_EQ(server.lastRequest().body, "{\"a\":\"é\"}");
  }
}

TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
  server.route("GET", "/old", FakeHttpResponse(302).header("Location", "/new"));
  server.route("GET", "/new", FakeHttpResponse(200, "moved here"));
  const auto response = test::awaitValue(client->send(request("GET", server.url("/old")), CancelToken()));
  EXPECT_EQ(response.statusCode, 302);
  EXPECT_EQ(response.headers.get("Location"), QByteArray("/new"));
  EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(HttpClientTest, StreamedBodyArrivesPieceByPieceInOrder) {
  server.enqueue(FakeHttpResponse::eventStream().write("data: one\n\n").stall().write("data: two\n\n"));
  const auto response = test::awaitValue(client->sendStreamed(request("POST", server.url("/s"), {}, "{}"), CancelToken()));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.headers.get("content-type"), QByteArray("text/event-stream"));
  auto log = recordBody(response.body);
  ASSERT_TRUE(waitUntil([&] { return !log->pieces.isEmpty(); }));
  ASSERT_TRUE(server.waitForStalled());
  test::pumpEvents();
  EXPECT_EQ(log->joined(), "data: one\n\n");
  EXPECT_FALSE(log->done);

  server.release();
  ASSERT_TRUE(waitUntil([&] { return log->done; }));
  EXPECT_EQ(log->joined(), "data: one\n\ndata: two\n\n");
  EXPECT_TRUE(log->errors.isEmpty());
}

TEST_F(HttpClientTest, ALargeBodyArrivesWholeWhereverItsReadBoundTakesHold) {
  // The bound holds only once more than it waits unread, which may be
  // mid-body after Qt has handed over pieces unbounded: the rest must still
  // flow, in order. 16 KiB takes hold at about the first piece, 256 KiB
  // somewhere in the first mebibyte or not at all, 0 never.
  QByteArray body(4 << 20, '\0');
  for (qsizetype i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  for (qint64 bound : {qint64(16 << 10), qint64(256 << 10), qint64(0)}) {
    SCOPED_TRACE(bound);
    auto bounded = HttpClient::create(HttpClient::Options{.readBufferSize = bound});
    const auto closeLater = qScopeGuard([&] { bounded->close(); });
    server.enqueue(FakeHttpResponse(200)
                       .contentLength(body.size())
                       .write(body.left(1 << 20))
                       .stall()
                       .writeInPieces(body.mid(1 << 20), 64 << 10));
    const auto response = test::awaitValue(bounded->sendStreamed(request("GET", server.url("/big")), CancelToken()));
    auto log = recordBody(response.body);
    const auto received = [&] {
      qsizetype n = 0;
      for (const QByteArray &piece : log->pieces) n += piece.size();
      return n;
    };
    ASSERT_TRUE(server.waitForStalled());
    ASSERT_TRUE(waitUntil([&] { return received() == (1 << 20); }));
    server.release();
    ASSERT_TRUE(waitUntil([&] { return log->done; }, 20000));
    EXPECT_TRUE(log->errors.isEmpty()) << log->errors.join("; ").toStdString();
    EXPECT_TRUE(log->joined() == body) << log->joined().size();
  }
}

TEST_F(HttpClientTest, SplitUtf8AndEventsJoinIntact) {
  const QByteArray body = QStringLiteral("data: {\"t\":\"héllo wörld 🌍 ✓\"}\n\ndata: [DONE]\n\n").toUtf8();
  for (auto framing : {FakeHttpResponse::Framing::Chunked, FakeHttpResponse::Framing::ContentLength,
                       FakeHttpResponse::Framing::CloseDelimited}) {
    SCOPED_TRACE(static_cast<int>(framing));
    FakeHttpResponse answer(200);
    if (framing == FakeHttpResponse::Framing::Chunked) answer.chunked();
    if (framing == FakeHttpResponse::Framing::CloseDelimited) answer.closeDelimited();
    server.enqueue(answer.writeInPieces(body, 3, 2));
    const auto response = test::awaitValue(client->sendStreamed(request("GET", server.url("/u")), CancelToken()));
    auto log = recordBody(response.body);
    ASSERT_TRUE(waitUntil([&] { return log->done; }));
    EXPECT_TRUE(log->errors.isEmpty()) << log->errors.join("; ").toStdString();
    EXPECT_EQ(QString::fromUtf8(log->joined()), QString::fromUtf8(body));
  }
}

TEST_F(HttpClientTest, CloseMidBodyGivesErrorEventThenDone) {
  // Qt 6.4 may finish a reply whose socket closed mid-body as if complete;
  // the client checks a stated length itself, so a cut shows whichever way
  // Qt sees the close. (A cut chunked body can still pass for complete.)
  const QList<FakeHttpResponse> answers{
      FakeHttpResponse(200).contentLength(100).write("partial").stall().disconnect(),
      FakeHttpResponse(200).contentLength(100).write("partial").stall().reset(),
      FakeHttpResponse(200).contentLength(100).write("partial").disconnect(),
  };
  for (const auto &answer : answers) {
    SCOPED_TRACE(server.requestCount());
    server.enqueue(answer);
    const auto response = test::awaitValue(client->sendStreamed(request("GET", server.url("/cut")), CancelToken()));
    auto log = recordBody(response.body);
    ASSERT_TRUE(waitUntil([&] { return !log->pieces.isEmpty(); }));
    server.release();
    ASSERT_TRUE(waitUntil([&] { return log->done; }));
    EXPECT_EQ(log->joined(), "partial");
    ASSERT_EQ(log->errors.size(), 1);
    EXPECT_TRUE(log->errors[0].startsWith("ClientException: ")) << log->errors[0].toStdString();
    EXPECT_TRUE(log->errors[0].endsWith("(http://127.0.0.1:" + QString::number(server.port()) + "/cut)"))
        << log->errors[0].toStdString();
    EXPECT_EQ(log->order, "dex");
  }
  // The whole-answer form fails instead of returning a short body.
  server.enqueue(answers[2]);
  const QString text = failureOf(client->send(request("GET", server.url("/cut")), CancelToken()));
  EXPECT_TRUE(text.startsWith("ClientException: Connection closed")) << text.toStdString();
}

TEST_F(HttpClientTest, TransportErrorKeepsQtTextAndUrlButNoSecrets) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  const QUrl url(QStringLiteral("http://user:pw@127.0.0.1:%1/x?key=secret").arg(port));
  const QString text =
      failureOf(client->send(request("POST", url, {{"Authorization", "Bearer tok"}}, "body-secret"), CancelToken()));
  EXPECT_EQ(text, QStringLiteral("ClientException: Connection refused (http://127.0.0.1:%1/x)").arg(port));

  EXPECT_EQ(failureOf(client->send(request("GET", QUrl("ftp://127.0.0.1/x")), CancelToken())),
            "ClientException: Unsupported URL (ftp://127.0.0.1/x)");
}

// What a bug report shows of each exchange: one line with the method, host
// and path, status and time, and nothing of the user, query or body.
TEST_F(HttpClientTest, EachExchangeLeavesOneLineWithoutItsSecrets) {
  test::CategoryLog log("orvel.http");
  const HttpHeaders secretHeaders{{"Authorization", "Bearer secret-token"}};
  server.enqueue(FakeHttpResponse(201, "secret-reply"));
  test::awaitValue(
      client->send(request("POST", server.url("/items?key=secret-query"), secretHeaders, "secret-prompt"), CancelToken()));
  server.enqueue(FakeHttpResponse::eventStream().write("data: secret-reply\n\n"));
  const auto streamed =
      test::awaitValue(client->sendStreamed(request("GET", server.url("/s?key=secret-query"), secretHeaders), CancelToken()));
  auto body = recordBody(streamed.body);
  ASSERT_TRUE(waitUntil([&] { return body->done; }));
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  failureOf(client->send(request("GET", QUrl(QStringLiteral("http://user:secret-pw@127.0.0.1:%1/gone").arg(port)), secretHeaders),
                         CancelToken()));

  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
  const QStringList expected = {"POST 127.0.0.1/items: 201, ended", "GET 127.0.0.1/s: 200, head",
                                "GET 127.0.0.1/gone: 0, failed"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i].toStdString());
    const QRegularExpression shape("^" + QRegularExpression::escape(expected[i]) + " after \\d+ ms$");
    EXPECT_TRUE(shape.match(lines[i]).hasMatch());
  }
}

TEST_F(HttpClientTest, CancellingTheBodyAbortsTheRequest) {
  server.enqueue(FakeHttpResponse::eventStream().write("data: a\n\n").stall());
  const auto response = test::awaitValue(client->sendStreamed(request("GET", server.url("/s")), CancelToken()));
  auto log = recordBody(response.body);
  ASSERT_TRUE(waitUntil([&] { return !log->pieces.isEmpty(); }));
  ASSERT_EQ(server.openConnectionCount(), 1);
  log->subscription.cancel();
  ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
  test::pumpEvents();
  EXPECT_FALSE(log->done);
  EXPECT_TRUE(log->errors.isEmpty());
}

TEST_F(HttpClientTest, CloseFailsPendingHeadAndBodyThenLaterRequestsAtOnce) {
  server.route("GET", "/head", FakeHttpResponse::silent());
  server.route("GET", "/body", FakeHttpResponse::eventStream().write("data: a\n\n").stall());
  auto streamed = test::awaitValue(client->sendStreamed(request("GET", server.url("/body")), CancelToken()));
  auto log = recordBody(streamed.body);
  auto pendingHead = test::probe(client->sendStreamed(request("GET", server.url("/head")), CancelToken()));
  auto pendingSend = test::probe(client->send(request("GET", server.url("/head")), CancelToken()));
  ASSERT_TRUE(server.waitForStalled(3));
  ASSERT_TRUE(waitUntil([&] { return !log->pieces.isEmpty(); }));

  client->close();
  // Nothing is delivered inside close() itself.
  EXPECT_FALSE(pendingHead->done);
  EXPECT_FALSE(log->done);
  EXPECT_TRUE(client->isClosed());

  ASSERT_TRUE(waitUntil([&] { return pendingHead->done && pendingSend->done && log->done; }));
  for (const auto &error : {pendingHead->error, pendingSend->error}) {
    ASSERT_TRUE(errorIs<HttpClientException>(error));
    EXPECT_TRUE(errorText(error).startsWith("ClientException: Connection closed")) << errorText(error).toStdString();
  }
  ASSERT_EQ(log->errors.size(), 1);
  EXPECT_TRUE(log->errors[0].startsWith("ClientException: Connection closed"));
  EXPECT_EQ(log->order, "dex");
  ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));

  auto later = test::probe(client->send(request("GET", server.url("/head")), CancelToken()));
  ASSERT_TRUE(later->done);
  EXPECT_EQ(errorText(later->error), "ClientException: Client is already closed.");
  auto laterStreamed = test::probe(client->sendStreamed(request("GET", server.url("/head")), CancelToken()));
  ASSERT_TRUE(laterStreamed->done);
  EXPECT_TRUE(errorIs<HttpClientException>(laterStreamed->error));
  EXPECT_EQ(server.requestCount(), 3);
  client->close(); // twice is harmless
}

TEST_F(HttpClientTest, OwnerDroppingTheClientDoesNotEndRequestsInFlight) {
  server.enqueue(FakeHttpResponse(200, "late").stallHead());
  auto pending = test::probe(client->send(request("GET", server.url("/slow")), CancelToken()));
  ASSERT_TRUE(server.waitForStalled());
  std::weak_ptr<HttpClient> weak = client;
  client.reset();
  EXPECT_FALSE(weak.expired());
  server.release();
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  ASSERT_FALSE(pending->error) << errorText(pending->error).toStdString();
  EXPECT_EQ(pending->value->body, "late");
  ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
  client = HttpClient::create(); // for TearDown
}

TEST_F(HttpClientTest, MultipartPartsArrive) {
  server.enqueue(FakeHttpResponse::json("{\"ok\":true}"));
  const QList<MultipartPart> parts{
      {"prompt", "make it blue", std::nullopt, {}},
      {"image", QByteArray("\x89PNG\r\n\x1a\n\0\x01", 10), QStringLiteral("pic \"1\".png"), "image/png"},
  };
  const auto response = test::awaitValue(
      client->sendMultipart(server.url("/edit"), {{"X-Provider", "p"}, {"Content-Type", "text/plain"}}, parts, CancelToken()));
  EXPECT_EQ(response.statusCode, 200);
  const auto &seen = server.lastRequest();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("X-Provider"), QByteArray("p"));
  EXPECT_TRUE(seen.header("Content-Type")->startsWith("multipart/form-data; boundary="));
  const auto received = seen.multipartParts();
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[0].name, "prompt");
  EXPECT_EQ(received[0].data, "make it blue");
  EXPECT_FALSE(received[0].fileName.has_value());
  EXPECT_EQ(received[1].name, "image");
  EXPECT_EQ(received[1].fileName, QByteArray("pic %221%22.png"));
  EXPECT_EQ(received[1].contentType, "image/png");
  EXPECT_EQ(received[1].data, QByteArray("\x89PNG\r\n\x1a\n\0\x01", 10));
}

TEST_F(HttpClientTest, HttpsWithTheTestCertificate) {
  FakeHttpServer tls(FakeHttpServer::Mode::Https);
  tls.route("GET", "/secure", FakeHttpResponse::text("over tls"));
  {
    const QString text = failureOf(client->send(request("GET", tls.url("/secure")), CancelToken()));
    EXPECT_TRUE(text.startsWith("ClientException: SSL handshake failed")) << text.toStdString();
  }
  test::TrustTestCertificate trust;
  auto trusting = HttpClient::create();
  const auto response = test::awaitValue(trusting->send(request("GET", tls.url("/secure")), CancelToken()));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "over tls");
  trusting->close();
}

} // namespace
} // namespace orvel
