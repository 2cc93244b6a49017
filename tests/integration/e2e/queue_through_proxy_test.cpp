// The message queue and stopping a reply, through the real proxy.
#include "support/e2e/e2e_fixture.h"
#include "services/api/anthropic_service.h"
#include "services/queue/message_queue_handler.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// The queue runs on the fixture's virtual timers and is disposed before the base fixture's
// teardown.
class QueueThroughProxyTest : public EndToEndTest {
protected:
  void TearDown() override {
    queue.dispose();
    EndToEndTest::TearDown();
  }

  MessageQueueHandler queue{time.timers()};
};

// Builds one history turn with only its text and its type set.
ChatMessage turn(const QString &text, MessageType type) {
  ChatMessage m;
  m.content = text;
  m.type = type;
  return m;
}

// Keeps only the pieces the queue marks with "ERROR: ". An empty list means the reply had no
// failure.
QStringList errorPieces(const QStringList &pieces) {
  QStringList out;
  for (const QString &p : pieces)
    if (p.startsWith("ERROR: ")) out << p;
  return out;
}

} // namespace

// The Claude event stream is written in 64-byte pieces, so events are split across reads. The two
// history turns and the new question must reach the provider as three messages in order.
TEST_F(QueueThroughProxyTest, QueuedClaudeReplyArrivesWhole) {
  ASSERT_FALSE(signIn().isEmpty());
  using namespace wire;
  const QByteArray events =
      claudeStart() + claudeDelta("Queued ") + claudeDelta("and ") + claudeDelta("delivered.") + claudeStop();
  // The whole stream is cut into 64-byte writes.
  upstream.enqueue(FakeHttpResponse::eventStream().writeInPieces(events, 64, 1));
  auto claude = make<AnthropicService>(AIServiceType::claude);
  const QList<ChatMessage> history = {
      turn(QStringLiteral("Earlier question"), MessageType::user),
      turn(QStringLiteral("Earlier answer"), MessageType::ai),
  };
  StreamCollector reply(
      queue.enqueueStreamingMessage(QStringLiteral("Next question"), claude, QStringLiteral("conv-e2e"), history));
  ASSERT_TRUE(reply.waitDone(20000));
  EXPECT_EQ(reply.text(), "Queued and delivered.");
  EXPECT_EQ(errorPieces(reply.pieces()), QStringList{});
  // Failures from the queue come only as pieces, so the collector's error list must stay empty.
  EXPECT_EQ(reply.errors(), QStringList{}) << "the queue reports failures as pieces, never as errors";
  EXPECT_TRUE(waitUntil([&] { return !queue.isProcessing(); }));

  ASSERT_EQ(upstream.requestCount(), 1);
  const Json body = Json::parse(upstream.lastRequest().body.toStdString());
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"user","content":"Earlier question"},
      {"role":"assistant","content":"Earlier answer"},{"role":"user","content":"Next question"}])"));
}

// Stops a stalled Claude stream in two ways: by the queue's stop and by the listener cancelling.
// In both cases the proxy must close its upstream connection and log that the client went away.
TEST_F(QueueThroughProxyTest, StoppingMidStreamClosesTheUpstreamConnection) {
  ASSERT_FALSE(signIn().isEmpty());
  using namespace wire;
  struct Case {
    const char *name;
    bool throughQueue; // the stop button's path, else the listener leaves
  };
  for (const Case &c : {Case{"queue stop", true}, Case{"listener cancels", false}}) {
    SCOPED_TRACE(c.name);
    const int connectionsBefore = upstream.connectionCount();
    const int requestsBefore = upstream.requestCount();
    // Counts the proxy's earlier clientGone log entries, so each case looks only for a new one.
    const int gonesBefore = proxy->log().count("\"clientGone\":true");
    // The first event and one delta arrive, then the upstream holds back the rest, which is never
    // sent before the stop.
    upstream.enqueue(FakeHttpResponse::eventStream()
                         .write(claudeStart() + claudeDelta("partial"))
                         .stall()
                         .write(claudeDelta("never") + claudeStop()));
    auto claude = make<AnthropicService>(AIServiceType::claude);
    StreamCollector reply(c.throughQueue ? queue.enqueueStreamingMessage(QStringLiteral("Tell me a long story"), claude,
                                                                         QStringLiteral("conv-stop"), {})
                                         : claude->streamResponse(QStringLiteral("Tell me a long story"), {}, false));
    // Waits for the first piece, or for an early end that the next assertion would then expose.
    ASSERT_TRUE(waitUntil([&] { return !reply.pieces().isEmpty() || reply.done(); }, 20000));
    ASSERT_EQ(reply.pieces(), QStringList{"partial"});
    ASSERT_EQ(upstream.connectionCount(), connectionsBefore + 1);
    // Exactly one upstream connection is open, the one for this reply.
    ASSERT_EQ(upstream.openConnectionCount(), 1);

    if (c.throughQueue) queue.cancelCurrentStream();
    else reply.cancel();

    // The proxy notices the app has gone and hangs up on the provider.
    EXPECT_TRUE(waitUntil([&] { return upstream.openConnectionCount() == 0; }, 20000)) << "the upstream connection stayed open";
    EXPECT_TRUE(waitUntil([&] { return proxy->log().count("\"clientGone\":true") > gonesBefore; }, 20000));
    // Only the queue path is checked to finish, and to finish without an ERROR piece.
    if (c.throughQueue) {
      EXPECT_TRUE(reply.waitDone(20000));
      EXPECT_EQ(errorPieces(reply.pieces()), QStringList{}) << "a stop is no failure";
    }
    EXPECT_EQ(reply.pieces(), QStringList{"partial"});
    // Exactly one request per case reaches the upstream, so a stopped stream is not retried.
    EXPECT_EQ(upstream.requestCount(), requestsBefore + 1) << "a stop is not retried";
  }
}
