// Streamed GETs with a read bound (media files) run on a connection and
// thread of their own: their framing, cuts, limits, cancels and TLS checks
// against a loopback server, with the same outcomes as the rest of the
// client.
#include "platform/http/http_client.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"
#include "support/test_certificate.h"
#include "support/virtual_time.h"
#include "http_body_log.h"

#include <QCoro/QCoroTask>
#include <QScopeGuard>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using namespace std::chrono_literals;
using test::BodyLog;
using test::FakeHttpResponse;
using test::FakeHttpServer;
using test::recordBody;
using test::waitUntil;

HttpRequest get(QUrl url, HttpHeaders headers = {}) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

QCoro::Task<void> awaitHead(std::shared_ptr<HttpClient> client, HttpRequest r, CancelToken cancel) {
  co_await client->sendStreamed(std::move(r), cancel);
}

QByteArray patterned(qsizetype size) {
  QByteArray data(size, '\0');
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

class LargeBodyTest : public test::VirtualTimeTest {
protected:
  void TearDown() override {
    server.release();
    client->close();
    test::pumpEvents();
  }

  std::shared_ptr<BodyLog> open(const QUrl &url, HttpHeaders headers = {}) {
    const auto response = test::awaitValue(client->sendStreamed(get(url, std::move(headers)), CancelToken()));
    status = response.statusCode;
    head = response.headers;
    return recordBody(response.body);
  }

  FakeHttpServer server;
  std::shared_ptr<HttpClient> client = HttpClient::create(HttpClient::Options{.readBufferSize = 4 << 20});
  int status = 0;
  HttpHeaders head;
};

TEST_F(LargeBodyTest, EveryFramingArrivesWholeInOrderWithItsHead) {
  const QByteArray big = patterned(3 << 20);
  struct Case {
    const char *name;
    FakeHttpResponse answer;
    QByteArray body;
  };
  const QList<Case> cases{
      {"length, many small pieces", FakeHttpResponse(200).header("X-Kind", "clip").writeInPieces(big.left(200'000), 7, 0),
       big.left(200'000)},
      {"length, large", FakeHttpResponse(200).header("X-Kind", "clip").writeInPieces(big, 256 << 10), big},
      {"chunked", FakeHttpResponse(200).header("X-Kind", "clip").chunked().writeInPieces(big.left(1 << 20), 5000),
       big.left(1 << 20)},
      {"up to the close",
       FakeHttpResponse(200).header("X-Kind", "clip").closeDelimited().writeInPieces(big.left(900'000), 64 << 10),
       big.left(900'000)},
      {"empty", FakeHttpResponse(204).header("X-Kind", "clip"), QByteArray()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.answer);
    auto log = open(server.url("/clip?sig=abc"), {{"Range", "bytes=0-"}, {"Accept-Encoding", "identity"}});
    ASSERT_TRUE(waitUntil([&] { return log->done; }, 20000));
    EXPECT_EQ(head.get("X-Kind"), QByteArray("clip"));
    EXPECT_TRUE(log->errors.isEmpty()) << log->errors.join("; ").toStdString();
    EXPECT_TRUE(log->joined() == c.body) << log->joined().size() << " of " << c.body.size();
    // The request as sent: path and query, the caller's fields, one request.
    const auto &sent = server.lastRequest();
    EXPECT_EQ(sent.path, "/clip");
    EXPECT_EQ(sent.header("Range"), QByteArray("bytes=0-"));
    EXPECT_EQ(sent.header("Accept-Encoding"), QByteArray("identity"));
    EXPECT_EQ(sent.header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
  }
}

TEST_F(LargeBodyTest, ACutBodyFailsWhateverItsFramingAfterWhatCameBeforeIt) {
  const QList<FakeHttpResponse> answers{
      FakeHttpResponse(200).contentLength(100).write("partial").stall().disconnect(),
      FakeHttpResponse(200).contentLength(100).write("partial").stall().reset(),
      FakeHttpResponse(200).chunked().write("partial").stall().disconnect(),
  };
  for (const auto &answer : answers) {
    SCOPED_TRACE(server.requestCount());
    server.enqueue(answer);
    auto log = open(server.url("/cut?token=secret"));
    ASSERT_TRUE(waitUntil([&] { return !log->pieces.isEmpty(); }));
    server.release();
    ASSERT_TRUE(waitUntil([&] { return log->done; }));
    EXPECT_EQ(log->joined(), "partial");
    ASSERT_EQ(log->errors.size(), 1);
    EXPECT_TRUE(log->errors[0].startsWith("ClientException: ")) << log->errors[0].toStdString();
    EXPECT_TRUE(log->errors[0].endsWith("(" + server.url("/cut").toString() + ")")) << log->errors[0].toStdString();
    EXPECT_EQ(log->order, "dex");
  }
}

TEST_F(LargeBodyTest, EveryCancelClosesTheConnectionAtOnce) {
  const QUrl url = server.url("/v.mp4?sig=secret");
  {
    SCOPED_TRACE("waiting for the head");
    server.enqueue(FakeHttpResponse::silent());
    CancelSource source;
    auto pending = test::probe(awaitHead(client, get(url), source.token()));
    ASSERT_TRUE(server.waitForStalled());
    source.cancel();
    EXPECT_FALSE(pending->done); // never inside cancel()
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(errorText(pending->error), "ClientException: Request cancelled (" + server.url("/v.mp4").toString() + ")");
    ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
    server.release();
  }
  for (const char *how : {"token", "listener", "client"}) {
    SCOPED_TRACE(how);
    server.enqueue(FakeHttpResponse(200).contentLength(1 << 20).write("first").stall());
    CancelSource source;
    const auto response = test::awaitValue(client->sendStreamed(get(url), source.token()));
    auto log = recordBody(response.body);
    ASSERT_TRUE(waitUntil([&] { return !log->pieces.isEmpty(); }));
    ASSERT_EQ(server.openConnectionCount(), 1);
    if (QByteArray(how) == "token") source.cancel();
    else if (QByteArray(how) == "listener") log->subscription.cancel();
    else client->close();
    ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
    server.release();
    test::pumpEvents();
    if (QByteArray(how) != "listener") {
      EXPECT_TRUE(log->done);
      ASSERT_EQ(log->errors.size(), 1);
    }
  }
  // A closed client sends nothing more.
  const int requests = server.requestCount();
  auto late = test::probe(awaitHead(client, get(url), CancelToken()));
  ASSERT_TRUE(waitUntil([&] { return late->done; }));
  EXPECT_EQ(errorText(late->error), "ClientException: Client is already closed.");
  EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(LargeBodyTest, TheConnectionAndIdleLimitsRunOnTheInstalledTimers) {
  {
    SCOPED_TRACE("a connection that never comes up");
    // Accepts TCP but never speaks TLS.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/x").arg(mute.serverPort()));
    auto pending = test::probe(awaitHead(client, get(url), CancelToken()));
    ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
    time.advance(29'999ms);
    EXPECT_FALSE(pending->done);
    time.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(errorText(pending->error), "ClientException: Connection timed out after 30s (" + url.toString() + ")");
  }
  {
    SCOPED_TRACE("a body that falls silent");
    server.enqueue(FakeHttpResponse(200).contentLength(100).write("some").stall());
    auto log = open(server.url("/slow"));
    ASSERT_TRUE(waitUntil([&] { return !log->pieces.isEmpty(); }));
    time.advance(59'999ms);
    test::pumpEvents();
    EXPECT_FALSE(log->done);
    time.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return log->done; }));
    ASSERT_EQ(log->errors.size(), 1);
    EXPECT_EQ(log->errors[0], "ClientException: Connection idle for 60s, closed (" + server.url("/slow").toString() + ")");
    ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
  }
}

TEST_F(LargeBodyTest, HttpsVerifiesTheServerAndHeadersCannotSplitTheRequest) {
  FakeHttpServer tls(FakeHttpServer::Mode::Https);
  tls.route("GET", "/secure", FakeHttpResponse(200, "over tls"));
  {
    auto pending = test::probe(awaitHead(client, get(tls.url("/secure")), CancelToken()));
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    ASSERT_TRUE(pending->error) << "an untrusted certificate is refused";
    EXPECT_TRUE(errorText(pending->error).startsWith("ClientException: ")) << errorText(pending->error).toStdString();
    EXPECT_EQ(tls.requestCount(), 0);
  }
  {
    test::TrustTestCertificate trust;
    auto trusting = HttpClient::create(HttpClient::Options{.readBufferSize = 1 << 20});
    const auto closeLater = qScopeGuard([&] { trusting->close(); });
    const auto response = test::awaitValue(trusting->sendStreamed(get(tls.url("/secure")), CancelToken()));
    auto log = recordBody(response.body);
    ASSERT_TRUE(waitUntil([&] { return log->done; }));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(log->joined(), "over tls");
  }
  for (const HttpHeaders &bad : {HttpHeaders{{"Range", "bytes=0-\r\nX-Evil: 1"}}, HttpHeaders{{"X-A\nB", "1"}}}) {
    auto pending = test::probe(awaitHead(client, get(server.url("/x"), bad), CancelToken()));
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(errorText(pending->error), "ClientException: Invalid request header (" + server.url("/x").toString() + ")");
  }
  EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvel
