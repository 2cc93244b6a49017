/*
 * Tests the text service against a fake HTTP server. The cases cover the shape of streamed and
 * one-shot requests, how attachments and empty replies become messages, parsing of the server-sent
 * event stream however it is framed or split, the rules that end or fail a stream, how error
 * statuses become exception texts, and the time limits, dropped connections and cancels of a
 * request. delta, kStart and kStop build the event blocks of a stream; collect and probe gather
 * what a stream or a one-shot request yields; virtual time drives the limits.
 */
#include "services/api/anthropic_service.h"

#include "unit/services/api/provider_fixture.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// One text-delta event block ended by a blank line; the text is spliced into the JSON string raw,
// so it must need no escaping.
QByteArray delta(const char *text) {
  return QByteArray(
             "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
             "\"text\":\"") +
         text + "\"}}\n\n";
}
const QByteArray kStart = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\"}}\n\n";
// The stop reason followed by the stop event: the two blocks that close a normal stream.
const QByteArray kStop = "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
                         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

class AnthropicTest : public ProviderTest {
protected:
  std::shared_ptr<AnthropicService> claude = make<AnthropicService>(AIServiceType::claude);
};

} // namespace

TEST_F(AnthropicTest, StreamedRequestCarriesHeadersAndTheWindowedHistory) {
  QList<ChatMessage> history;
  // Alternating messages from q0 to q24 (25 of them), then a25, which makes 26 ending in a reply.
  for (int i = 0; i < 25; ++i) history.append(i % 2 == 0 ? userMessage(QString("q%1").arg(i)) : aiMessage(QString("a%1").arg(i)));
  history.append(aiMessage("a25")); // 26 messages, the newest a reply
  server.enqueue(FakeHttpResponse::eventStream().write(kStart + delta("ok") + kStop));
  auto c = collect(claude->streamRequest("next", history));

  const FakeHttpRequest &r = server.lastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/proxyText");
  EXPECT_EQ(headerNames(r),
            (QStringList{"Content-Type", "Authorization", "X-Request-Id", "X-Platform", "anthropic-version", "X-Provider"}));
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(r.header("X-Provider"), "anthropic");

  const Json body = lastBody();
  QStringList keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys << QString::fromStdString(it.key());
  // The body's keys must come in this order.
  EXPECT_EQ(keys, (QStringList{"model", "messages", "system", "max_tokens", "stream"}));
  EXPECT_EQ(body["model"], "claude-sonnet-4-6");
  EXPECT_EQ(body["system"], "You are a helpful AI assistant.");
  EXPECT_EQ(body["max_tokens"], 64000);
  EXPECT_EQ(body["stream"], true);
  const Json &messages = body["messages"];
  // The 20 newest history messages plus the new prompt: 26 - 20 = 6, so the window starts at q6.
  ASSERT_EQ(messages.size(), 21u);
  EXPECT_EQ(messages[0], (Json{{"role", "user"}, {"content", "q6"}})) << "only the newest 20 of 26";
  EXPECT_EQ(messages[19], (Json{{"role", "assistant"}, {"content", "a25"}}));
  EXPECT_EQ(messages[20], (Json{{"role", "user"}, {"content", "next"}}));
  EXPECT_EQ(c->text(), "ok");
}

TEST_F(AnthropicTest, MessageFormsForAttachmentsAndEmptyReplies) {
  // The file text of an attachment goes before its message; an empty reply is left out; an image
  // with empty text gets a default question; a default image type is used when none is given; each
  // extra page adds an image block ahead of the text.
  const QList<ChatMessage> history = {
      withAttachment(userMessage("summarise"), attachment(QString("file body"), QString("AAAA"))),
      aiMessage(""), // left out, so two user turns end up adjacent
      withAttachment(userMessage(""), attachment({}, QString("IMG"))),
      aiMessage("seen"),
      withAttachment(userMessage("pages"), attachment({}, QString("P1"), QString("image/png"), QStringList{"P2", "P3"})),
  };
  server.enqueue(FakeHttpResponse::json(R"({"content":[{"type":"text","text":"fine"}]})"));
  // A one-shot request, so the body carries no stream key.
  auto reply = probe(claude->sendRequest("pages", history, {}));
  settle(reply);
  ASSERT_FALSE(reply->error) << errorText(reply->error).toStdString();
  const Json body = lastBody();
  EXPECT_FALSE(body.contains("stream"));
  const Json expected = Json::parse(R"([
    {"role":"user","content":"[File: notes.txt]\nfile body\n---\nsummarise"},
    {"role":"user","content":[
      {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"IMG"}},
      {"type":"text","text":"What is in this image?"}]},
    {"role":"assistant","content":"seen"},
    {"role":"user","content":[
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"P1"}},
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"P2"}},
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"P3"}},
      {"type":"text","text":"pages"}]}
  ])");
  EXPECT_EQ(body["messages"], expected);
  EXPECT_EQ(reply->value->content, "fine");
  EXPECT_EQ(reply->value->type, MessageType::ai);
  ASSERT_TRUE(reply->value->aiService);
  EXPECT_EQ(reply->value->aiService->type(), AIServiceType::claude);
}

TEST_F(AnthropicTest, FramingVariantsYieldTheSamePieces) {
  // The ö is two UTF-8 bytes, so a split can fall between them.
  const QByteArray events = kStart + delta("Hel") + delta("lo w\xC3\xB6rld") + kStop;
  QByteArray crlf = events;
  crlf.replace("\n", "\r\n");
  QByteArray cr = events;
  cr.replace("\n", "\r");
  // A final data line with no event name, no index and no line end must still be read as a delta.
  QByteArray noFinalEnd =
      kStart + delta("Hel") + "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"lo w\xC3\xB6rld\"}}";
  struct Case {
    const char *name;
    FakeHttpResponse response;
  };
  std::vector<Case> cases;
  cases.push_back({"whole", FakeHttpResponse::eventStream().write(events)});
  cases.push_back({"three-byte writes", FakeHttpResponse::eventStream().writeInPieces(events, 3, 1)});
  cases.push_back({"crlf split", FakeHttpResponse::eventStream().writeInPieces(crlf, 7)});
  cases.push_back({"bare cr", FakeHttpResponse::eventStream().writeInPieces(cr, 5)});
  cases.push_back({"last line without line end", FakeHttpResponse::eventStream().write(noFinalEnd)});
  // Split inside the two-byte ö.
  const int cut = events.indexOf("\xC3") + 1;
  cases.push_back({"utf-8 split", FakeHttpResponse::eventStream().write(events.left(cut)).pause(2).write(events.mid(cut))});
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.response);
    auto out = collect(claude->streamRequest("hi", {}));
    // Every framing yields the same two pieces, with the second decoded whole.
    EXPECT_EQ(out->pieces(), (QStringList{"Hel", QString::fromUtf8("lo w\xC3\xB6rld")}));
    EXPECT_TRUE(out->errors().isEmpty()) << out->firstError().toStdString();
  }
}

TEST_F(AnthropicTest, EndRules) {
  struct Case {
    const char *name;
    QByteArray body;
    QStringList pieces;
    QString error;
  };
  // A stop reason or a done marker ends the stream and later deltas are ignored. Malformed data
  // only fails a stream that gave nothing usable, and the count covers failed data lines: two
  // here, since the ping has none. An empty body ends quietly. An error event keeps the pieces
  // already given, then fails.
  const std::vector<Case> cases = {
      {"stop reason ends even with more lines", delta("a") + kStop + delta("late"), {"a"}, {}},
      {"done marker ends", delta("a") + "data: [DONE]\n\n" + delta("late"), {"a"}, {}},
      {"only malformed events",
       "data: {not json\n\ndata: [1,2]\n\nevent: ping\n\n",
       {},
       "Exception: Claude stream produced no usable content (2 malformed chunks)"},
      {"malformed after a piece", delta("a") + "data: {oops\n\n", {"a"}, {}},
      {"wrong kind of text",
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":5}}\n\n",
       {},
       "Exception: Claude stream produced no usable content (1 malformed chunks)"},
      {"empty body", "", {}, {}},
      {"error event breaks off the reply",
       delta("partial") + "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
                          "\"message\":\"Overloaded\"}}\n\n",
       {"partial"},
       "Exception: Claude stream error: Overloaded"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(FakeHttpResponse::eventStream().write(c.body));
    auto out = collect(claude->streamRequest("hi", {}));
    EXPECT_EQ(out->pieces(), c.pieces);
    // An empty string means the stream ended without an error.
    EXPECT_EQ(out->firstError(), c.error);
  }
}

TEST_F(AnthropicTest, ErrorStatusesAreMappedKeepingTheStatusMarker) {
  struct Case {
    int status;
    QByteArray body;
    QString error;
  };
  // 401, 429 and 400 get fixed texts ending in the status. Other statuses quote the body: plain
  // text as it is, a JSON object as key: value pairs.
  const std::vector<Case> cases = {
      {401, R"({"error":{"type":"authentication_error","message":"bad token"}})",
       "Exception: Authentication failed. Please sign out and sign back in, or check your API key (401)"},
      {429, R"({"error":"slow down"})", "Exception: Rate limit exceeded - please wait a moment and try again (429)"},
      {400, R"({"error":{"message":"model: claude-x"}})", "Exception: Invalid request - the model may not be available (400)"},
      {500, "upstream broke", "Exception: Claude API Error (500): upstream broke"},
      {503, R"({"detail":"busy","code":7})", "Exception: Claude API Error (503): {detail: busy, code: 7}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    server.enqueue(FakeHttpResponse::json(c.body, c.status));
    auto streamed = collect(claude->streamRequest("hi", {}));
    // The streamed and one-shot paths map each status to the same single text.
    EXPECT_EQ(streamed->errors(), QStringList{c.error});
    server.enqueue(FakeHttpResponse::json(c.body, c.status));
    auto sent = probe(claude->sendRequest("hi", {}, {}));
    settle(sent);
    EXPECT_EQ(errorText(sent->error), c.error);
  }
}

TEST_F(AnthropicTest, OneShotAnswerChecks) {
  struct Case {
    QByteArray body;
    QString error;
  };
  // A body that is not JSON is quoted in the error. A missing or empty content list, a string
  // block, or empty text each give their own message.
  const std::vector<Case> cases = {
      {"<html>gateway</html>", "Exception: Invalid JSON response from Claude: <html>gateway</html>"},
      {R"({"content":[]})", "Exception: No content in Claude response"},
      {R"({"id":"x"})", "Exception: No content in Claude response"},
      {R"({"content":["text"]})", "Exception: Unexpected Claude response format: content block is string"},
      {R"({"content":[{"type":"text","text":""}]})", "Exception: No text content in Claude response"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    server.enqueue(FakeHttpResponse::text(c.body));
    auto sent = probe(claude->sendRequest("hi", {}, {}));
    settle(sent);
    EXPECT_EQ(errorText(sent->error), c.error);
  }
}

TEST_F(AnthropicTest, TimeLimitsMidBodyCloseAndCancel) {
  // No head within 30 s.
  server.enqueue(FakeHttpResponse::eventStream().stallHead());
  StreamCollector head(claude->streamRequest("hi", {}));
  ASSERT_TRUE(server.waitForStalled());
  // At 29 s the stream is still open; the 30th second trips the head limit.
  time.advance(29s);
  EXPECT_FALSE(head.done());
  time.advance(1s);
  ASSERT_TRUE(head.waitDone());
  EXPECT_EQ(head.errors(), QStringList{"Exception: Stream timeout - please check your internet connection"});
  server.release();

  // Silence after the first piece: the base's inactivity limit.
  server.enqueue(FakeHttpResponse::eventStream().write(delta("a")).stall().write(kStop));
  // One piece arrives, then silence; 30 s with no data ends the stream with the inactivity error.
  StreamCollector silent(claude->streamResponse("hi", {}, false));
  ASSERT_TRUE(waitUntil([&] { return silent.pieces().size() == 1; }));
  time.advance(30s);
  ASSERT_TRUE(silent.waitDone());
  EXPECT_EQ(silent.errors(), QStringList{"TimeoutException: No data received for 30s during stream"});
  server.release();

  // The connection drops mid-body. The body declares its length: Qt 6.4 may
  // take a chunked body cut off by the peer for a whole one, so only a
  // declared length tells a drop from an end for certain.
  server.enqueue(FakeHttpResponse::eventStream().contentLength(4096).write(delta("a")).disconnect());
  auto dropped = collect(claude->streamRequest("hi", {}));
  // The piece that came before the drop is kept, and exactly one client error follows.
  EXPECT_EQ(dropped->pieces(), QStringList{"a"});
  ASSERT_EQ(dropped->errors().size(), 1);
  EXPECT_TRUE(dropped->firstError().startsWith("ClientException: ")) << dropped->firstError().toStdString();

  // A cancel ends the running stream; the next request runs on a new client.
  server.enqueue(FakeHttpResponse::eventStream().write(delta("a")).stall().write(delta("b") + kStop));
  StreamCollector running(claude->streamRequest("hi", {}));
  ASSERT_TRUE(waitUntil([&] { return running.pieces().size() == 1; }));
  // The cancel keeps the piece already given and ends the stream before b arrives.
  claude->cancelCurrentRequest();
  ASSERT_TRUE(running.waitDone());
  EXPECT_EQ(running.pieces(), QStringList{"a"});
  server.release();
  server.enqueue(FakeHttpResponse::eventStream().write(delta("fresh") + kStop));
  auto next = collect(claude->streamRequest("hi", {}));
  EXPECT_EQ(next->pieces(), QStringList{"fresh"});
  // The next request streams normally, and the service no longer reports itself cancelled.
  EXPECT_FALSE(claude->isCancelled());
}

TEST_F(AnthropicTest, EveryStopBeforeTheHeadClosesTheConnection) {
  // The head limit, the base's inactivity limit, the listener leaving and a
  // cancel of the service: each closes the request that has no answer yet.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    server.enqueue(FakeHttpResponse::eventStream().stallHead());
    auto out =
        std::make_unique<StreamCollector>(way == 0 ? claude->streamResponse("hi", {}, false) : claude->streamRequest("hi", {}));
    ASSERT_TRUE(server.waitForStalled());
    // Exactly one connection is open before the stop, so a later count of zero shows that this
    // request's connection was closed.
    ASSERT_EQ(server.openConnectionCount(), 1);
    if (way == 0) time.advance(30s);
    if (way == 1) out->cancel();
    if (way == 2) claude->cancelCurrentRequest();
    ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
    server.release();
  }
}
