/*
 * Runs the Perplexity provider against the fixture's fake HTTP server. The first test calls
 * buildMessagesFromHistory directly to check how history is folded into alternating turns. The
 * others drive streaming and one-shot requests to check delivered pieces, error texts, the request
 * body's stream flag and the 90 s head timeout on the fixture clock.
 */
#include "services/api/perplexity_service.h"

#include "unit/services/api/provider_fixture.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Builds one streamed event carrying a role and the given content, ended by CRLF CRLF. The content
// is spliced in raw.
QByteArray chunk(const char *content) {
  return QByteArray("data: {\"id\":\"p\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"") + content +
         "\"}}]}\r\n\r\n";
}

class PerplexityTest : public ProviderTest {
protected:
  std::shared_ptr<PerplexityService> pplx = make<PerplexityService>(AIServiceType::perplexity);
};

// Builds the expected messages array, one role and content object per pair, in the order given.
Json turns(std::initializer_list<std::pair<const char *, const char *>> list) {
  Json out = Json::array();
  for (const auto &[role, content] : list) out.push_back(Json{{"role", role}, {"content", content}});
  return out;
}

} // namespace

// The cases show the folding rules. Adjacent turns of one role collapse to the longer text, and an
// AI turn with empty text is dropped. When the history already ends on a user turn, that turn
// stays last and the new message is not appended again, even when its text differs ("up" versus
// "what is up"). Otherwise the message is added at the end. Attachments are sent as text only.
TEST_F(PerplexityTest, TurnsAlternateAndTheNewQuestionIsAlwaysLast) {
  struct Case {
    const char *name;
    QList<ChatMessage> history;
    QString message;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"earlier unanswered question is longer",
       {userMessage("a much longer question"), aiMessage(""), userMessage("b")},
       "b",
       turns({{"user", "b"}})},
      {"new question appended after a reply",
       {userMessage("q1"), aiMessage("r1")},
       "q2",
       turns({{"user", "q1"}, {"assistant", "r1"}, {"user", "q2"}})},
      {"longer of two earlier user turns",
       {userMessage("short"), userMessage("a much longer one"), aiMessage("r")},
       "next",
       turns({{"user", "a much longer one"}, {"assistant", "r"}, {"user", "next"}})},
      {"adjacent replies keep the longer",
       {userMessage("q"), aiMessage("r"), aiMessage("rr")},
       "q2",
       turns({{"user", "q"}, {"assistant", "rr"}, {"user", "q2"}})},
      {"image sent as its text only",
       {withAttachment(userMessage("describe"), attachment({}, QString("IMG")))},
       "describe",
       turns({{"user", "describe"}})},
      {"last user turn holding a different text", {userMessage("what is up")}, "up", turns({{"user", "what is up"}})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PerplexityService::buildMessagesFromHistory(c.history, c.message), c.expected);
  }
}

// Events come in 6-byte writes. An empty delta is skipped, and unlike OpenAI, "[DONE]" ends the
// stream, so "late" is never delivered.
TEST_F(PerplexityTest, StreamRulesAndErrors) {
  server.enqueue(
      FakeHttpResponse::eventStream().writeInPieces(chunk("a") + chunk("") + chunk("b") + "data: [DONE]\r\n" + chunk("late"), 6));
  auto out = collect(pplx->streamRequest("hi", {}));
  EXPECT_EQ(out->pieces(), (QStringList{"a", "b"}));
  EXPECT_TRUE(out->errors().isEmpty());
  EXPECT_EQ(server.lastRequest().header("X-Provider"), "perplexity");
  EXPECT_EQ(lastBody()["stream"], true);

  // A final event without a line end is still read here.
  server.enqueue(FakeHttpResponse::eventStream().write(chunk("a") + QByteArray(chunk("tail")).trimmed()));
  EXPECT_EQ(collect(pplx->streamRequest("hi", {}))->pieces(), (QStringList{"a", "tail"}));

  // A JSON error body yields its message, while a plain-text body is quoted as-is.
  server.enqueue(FakeHttpResponse::json(R"({"error":{"message":"invalid model"}})", 400));
  EXPECT_EQ(collect(pplx->streamRequest("hi", {}))->errors(),
            QStringList{"Exception: Perplexity Stream Error (400): invalid model"});
  server.enqueue(FakeHttpResponse::text("bad gateway", 502));
  EXPECT_EQ(collect(pplx->streamRequest("hi", {}))->errors(),
            QStringList{"Exception: Perplexity Stream Error (502): bad gateway"});
}

// A one-shot reply with empty content counts as success, but a message with no content field is an
// error. One-shot bodies carry no "stream" key. The stream head limit is 90 s: after 89 s the
// stream is still open, and one more second times it out.
TEST_F(PerplexityTest, OneShotAcceptsAnEmptyReplyAndWaitsNinetySeconds) {
  server.enqueue(FakeHttpResponse::json(R"({"choices":[{"message":{"content":""}}]})"));
  auto empty = probe(pplx->sendRequest("hi", {}, {}));
  settle(empty);
  ASSERT_FALSE(empty->error);
  EXPECT_EQ(empty->value->content, "");
  EXPECT_FALSE(lastBody().contains("stream"));

  server.enqueue(FakeHttpResponse::json(R"({"choices":[{"message":{}}]})"));
  auto missing = probe(pplx->sendRequest("hi", {}, {}));
  settle(missing);
  EXPECT_EQ(errorText(missing->error), "Exception: No message content in Perplexity response");

  server.enqueue(FakeHttpResponse::eventStream().stallHead());
  StreamCollector head(pplx->streamRequest("hi", {}));
  ASSERT_TRUE(server.waitForStalled());
  time.advance(89s);
  EXPECT_FALSE(head.done());
  time.advance(1s);
  ASSERT_TRUE(head.waitDone());
  EXPECT_EQ(head.errors(), QStringList{"Exception: Stream timeout - please check your internet connection"});
}
