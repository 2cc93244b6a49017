/*
 * Runs the Gemini provider against the fixture's fake HTTP server. Each test enqueues one scripted
 * response, drives either streamRequest or sendRequest, and then checks one of three things: the
 * JSON body that was sent, the streamed text pieces, or the exact error text. Streamed bodies are
 * delivered in small writes, so event parsing has to cope with events cut at any byte. Timeouts
 * are driven by advancing the fixture's clock rather than by real waiting.
 */
#include "services/api/gemini_service.h"

#include "unit/services/api/provider_fixture.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Builds one server-sent event holding a single candidate text part, ended by CRLF CRLF. The text
// is spliced in raw, so callers must pass strings that need no JSON escaping.
QByteArray part(const char *text) {
  return QByteArray("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"") + text +
         "\"}],\"role\":\"model\"}}]}\r\n\r\n";
}

class GeminiTest : public ProviderTest {
protected:
  std::shared_ptr<GeminiService> gemini = make<GeminiService>(AIServiceType::gemini);
};

} // namespace

// The expected body shows several rules. Earlier AI turns become role "model". Each attachment
// value ("P1" and then "P2") becomes an image/jpeg inline_data part placed after the message's
// text part. Generation and safety settings are fixed values that do not depend on the history.
TEST_F(GeminiTest, BodyUsesContentsWithModelRoleAndFixedSettings) {
  const QList<ChatMessage> history = {userMessage("hi"), aiMessage("hello"),
                                      withAttachment(userMessage("read"), attachment({}, QString("P1"), {}, QStringList{"P2"}))};
  server.enqueue(FakeHttpResponse::eventStream().write(part("x")));
  collect(gemini->streamRequest("read", history));
  EXPECT_EQ(server.lastRequest().header("X-Provider"), "gemini");
  const Json expected = Json::parse(R"({"model":"gemini-2.5-pro","contents":[
      {"role":"user","parts":[{"text":"hi"}]},
      {"role":"model","parts":[{"text":"hello"}]},
      {"role":"user","parts":[{"text":"read"},
        {"inline_data":{"mime_type":"image/jpeg","data":"P1"}},{"inline_data":{"mime_type":"image/jpeg","data":"P2"}}]}],
    "generationConfig":{"temperature":0.7,"topK":40,"topP":0.95,"maxOutputTokens":65536},
    "safetySettings":[
      {"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_MEDIUM_AND_ABOVE"},
      {"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_MEDIUM_AND_ABOVE"},
      {"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_MEDIUM_AND_ABOVE"},
      {"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_MEDIUM_AND_ABOVE"}]})");
  EXPECT_EQ(lastBody(), expected);
}

// Every case body is written in 9-byte slices, so event boundaries and even the "data:" prefix
// fall across writes. Unlike the OpenAI stream, a final event without a line end is still
// delivered here.
TEST_F(GeminiTest, StreamRules) {
  struct Case {
    const char *name;
    QByteArray body;
    QStringList pieces;
  };
  const std::vector<Case> cases = {
      {"split across writes, crlf trimmed", part("a") + part("b"), {"a", "b"}},
      {"last event without line end still read", part("a") + part("b").trimmed(), {"a", "b"}},
      {"empty text skipped", part("a") + part("") + part("c"), {"a", "c"}},
      {"undecodable lines skipped", "data: {nope\n" + part("a") + "data: {tail", {"a"}},
      {"no text at all ends empty", "data: {\"candidates\":[]}\n", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(FakeHttpResponse::eventStream().writeInPieces(c.body, 9));
    auto out = collect(gemini->streamRequest("hi", {}));
    EXPECT_EQ(out->pieces(), c.pieces);
    // Every case must finish with no error, even when a line cannot be decoded; firstError is
    // printed only to explain a failed expectation.
    EXPECT_TRUE(out->errors().isEmpty()) << out->firstError().toStdString();
  }
}

// A 300-character 500 body is cut to 200 characters; the streamed error adds "..." and the
// one-shot error does not. A 429 maps to a fixed rate-limit text instead of quoting the body.
TEST_F(GeminiTest, ErrorsAndTheSixtySecondHeadLimit) {
  const QByteArray longText(300, 'x');
  server.enqueue(FakeHttpResponse::text(longText, 500));
  EXPECT_EQ(collect(gemini->streamRequest("hi", {}))->errors(),
            QStringList{"Exception: Gemini API Error (500): " + QString(200, 'x') + "..."});
  server.enqueue(FakeHttpResponse::text(longText, 500));
  auto sent = probe(gemini->sendRequest("hi", {}, {}));
  settle(sent);
  EXPECT_EQ(errorText(sent->error), "Exception: Gemini API Error (500): " + QString(200, 'x'));
  server.enqueue(FakeHttpResponse::json(R"({"error":{"code":429}})", 429));
  EXPECT_EQ(collect(gemini->streamRequest("hi", {}))->errors(),
            QStringList{"Exception: Rate limit exceeded - please wait a moment and try again (429)"});

  // The server withholds the response head. After 59 s on the fixture clock the stream is still
  // open, and one more second ends it with the timeout text, which places the head limit at
  // exactly 60 s.
  server.enqueue(FakeHttpResponse::eventStream().stallHead());
  StreamCollector head(gemini->streamRequest("hi", {}));
  ASSERT_TRUE(server.waitForStalled());
  time.advance(59s);
  EXPECT_FALSE(head.done());
  time.advance(1s);
  ASSERT_TRUE(head.waitDone());
  EXPECT_EQ(head.errors(), QStringList{"Exception: Stream timeout - please check your internet connection"});
}

// Each case breaks the one-shot answer at a different level (candidates, candidate type, content,
// parts, part type, text) to pin the message produced at that level. A candidate carrying only
// finishReason gets the generic format error.
TEST_F(GeminiTest, OneShotAnswerWalk) {
  struct Case {
    QByteArray body;
    QString result;
  };
  const std::vector<Case> cases = {
      {R"({"candidates":[{"content":{"parts":[{"text":"hi there"}]}}]})", "hi there"},
      {R"({"candidates":[]})", "Exception: No response candidates from Gemini"},
      {R"({"candidates":["x"]})", "Exception: Unexpected Gemini response format: candidate is string"},
      {R"({"candidates":[{"finishReason":"SAFETY"}]})", "Exception: Invalid response format from Gemini"},
      {R"({"candidates":[{"content":{"parts":[]}}]})", "Exception: No content parts in Gemini response"},
      {R"({"candidates":[{"content":{"parts":[null]}}]})", "Exception: Unexpected Gemini response format: part is null"},
      {R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})", "Exception: No text content in Gemini response"},
  };
  for (const auto &c : cases) {
    server.enqueue(FakeHttpResponse::json(c.body));
    auto sent = probe(gemini->sendRequest("hi", {}, {}));
    settle(sent);
    // A case passes either when the error text matches or when the reply content matches,
    // whichever one the service produced.
    EXPECT_EQ(sent->error ? errorText(sent->error) : sent->value->content, c.result);
  }
}
