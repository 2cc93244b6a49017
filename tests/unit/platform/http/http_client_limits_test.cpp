// The connection and idle limits run on our own timers (virtual time here)
// and abort through a queued call; these tests also prove that path safe.
#include "platform/http/http_client.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"
#include "support/virtual_time.h"
#include "http_body_log.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpResponse;
using test::FakeHttpServer;
using test::recordBody;
using test::waitUntil;

HttpRequest get(QUrl url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

class HttpClientLimitsTest : public test::VirtualTimeTest {
protected:
  void TearDown() override {
    client->close();
    test::pumpEvents();
  }

  FakeHttpServer server;
  std::shared_ptr<HttpClient> client = HttpClient::create(HttpClient::Options{.timers = &time.timers()});
};

TEST_F(HttpClientLimitsTest, DefaultsAreThirtyAndSixtySeconds) {
  EXPECT_EQ(client->options().connectTimeout, 30s);
  EXPECT_EQ(client->options().idleTimeout, 60s);
}

TEST_F(HttpClientLimitsTest, ConnectionThatNeverComesUpTimesOut) {
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed);
    // Accepts TCP but never speaks TLS: the connection is never established.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/x").arg(mute.serverPort()));
    std::shared_ptr<test::VoidProbe> pending;
    if (streamed) {
      auto task = [](std::shared_ptr<HttpClient> c, QUrl u) -> QCoro::Task<void> {
        co_await c->sendStreamed(get(u), CancelToken());
      };
      pending = test::probe(task(client, url));
    } else {
      auto task = [](std::shared_ptr<HttpClient> c, QUrl u) -> QCoro::Task<void> { co_await c->send(get(u), CancelToken()); };
      pending = test::probe(task(client, url));
    }
    ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
    time.advance(29'999ms);
    EXPECT_FALSE(pending->done);
    time.advance(1ms);
    ASSERT_TRUE(pending->done);
    EXPECT_EQ(errorText(pending->error), "ClientException: Connection timed out after 30s (" + url.toString() + ")");
    test::pumpEvents(); // the queued abort runs here
  }
}

TEST_F(HttpClientLimitsTest, WaitingForTheAnswerIsNotBoundedByTheConnectionLimit) {
  // Generation endpoints answer after minutes; the caller bounds that wait.
  // Checked on a fresh connection and on a kept-alive one.
  server.enqueue(FakeHttpResponse(200, "first"));
  server.enqueue(FakeHttpResponse(200, "eventually").stallHead());
  EXPECT_EQ(test::awaitValue(client->send(get(server.url("/first")), CancelToken())).body, "first");
  auto pending = test::probe(client->send(get(server.url("/slow")), CancelToken()));
  ASSERT_TRUE(server.waitForStalled());
  EXPECT_EQ(server.lastRequest().connection, 1);
  // The client learns that its request went out a moment after the server
  // has it; virtual time must not run before that.
  ASSERT_TRUE(waitUntil([&] { return time.timers().pendingTimers() == 0; }));
  time.advance(10min);
  EXPECT_FALSE(pending->done);
  server.release();
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  ASSERT_FALSE(pending->error) << errorText(pending->error).toStdString();
  EXPECT_EQ(pending->value->body, "eventually");
}

TEST_F(HttpClientLimitsTest, SilentBodyIsClosedAfterTheIdleLimit) {
  server.enqueue(FakeHttpResponse::eventStream().write("data: 1\n\n").stall().write("data: 2\n\n").stall());
  const auto response = test::awaitValue(client->sendStreamed(get(server.url("/s")), CancelToken()));
  auto log = recordBody(response.body);
  ASSERT_TRUE(waitUntil([&] { return log->pieces.size() == 1; }));

  // Each piece starts the limit again.
  time.advance(50s);
  server.release();
  ASSERT_TRUE(waitUntil([&] { return log->pieces.size() == 2; }));
  ASSERT_TRUE(server.waitForStalled());
  time.advance(59s);
  EXPECT_FALSE(log->done);

  time.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return log->done; }));
  EXPECT_EQ(log->order, "ddex");
  EXPECT_EQ(log->errors.value(0), "ClientException: Connection idle for 60s, closed (" + server.url("/s").toString() + ")");
  ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
}

TEST_F(HttpClientLimitsTest, IdleLimitAlsoEndsAWholeAnswerAndHonoursOptions) {
  auto quick = HttpClient::create({.connectTimeout = 1s, .idleTimeout = 1500ms});
  server.enqueue(FakeHttpResponse(200).contentLength(10).write("12345").stall());
  auto pending = test::probe(quick->send(get(server.url("/w")), CancelToken()));
  ASSERT_TRUE(server.waitForStalled());
  // Wait until the client has the head: only the idle limit is armed.
  ASSERT_TRUE(waitUntil([&] { return time.timers().nextDueInMillis() == 1500 && time.timers().pendingTimers() == 1; }));
  time.advance(1499ms);
  EXPECT_FALSE(pending->done);
  // The piece may reach the client a little after the head and restart the
  // limit, so only its end is checked here (to the millisecond elsewhere).
  time.advance(10s);
  ASSERT_TRUE(pending->done);
  EXPECT_EQ(errorText(pending->error),
            "ClientException: Connection idle for 1500ms, closed (" + server.url("/w").toString() + ")");
  test::pumpEvents();

  // The client stays usable after an abort by its limit.
  server.enqueue(FakeHttpResponse(200, "fine"));
  EXPECT_EQ(test::awaitValue(quick->send(get(server.url("/again")), CancelToken())).body, "fine");
  quick->close();
}

} // namespace
} // namespace orvel
