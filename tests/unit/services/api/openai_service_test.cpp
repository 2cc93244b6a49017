/*
 * Runs the OpenAI chat provider against the fixture's fake HTTP server. Each test enqueues a
 * scripted response, drives streamRequest or sendRequest, and checks the sent body, the streamed
 * pieces, the first error, or the stored preferred model. Streamed bodies arrive in 11-byte
 * writes. The fixture clock drives the one-shot connection timeout.
 */
#include "services/api/openai_service.h"

#include "unit/services/api/provider_fixture.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Builds one chat.completion.chunk event with the given delta content, ended by a blank LF line.
// The content is spliced in raw, so it must need no JSON escaping.
QByteArray chunk(const char *content) {
  return QByteArray(
             "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"") +
         content + "\"},\"finish_reason\":null}]}\n\n";
}

class OpenAITest : public ProviderTest {
protected:
  std::shared_ptr<OpenAIService> gpt = make<OpenAIService>(AIServiceType::chatGPT);
};

} // namespace

// The history holds one user turn with empty text and a webp attachment. The expected body fills
// in the default text "What is in this image?" as the first block and sends the image as a data
// URL with detail "auto". It contains no system message, and its only turn is that history turn.
TEST_F(OpenAITest, BodyHasNoSystemPromptAndTextBlockFirst) {
  const QList<ChatMessage> history = {withAttachment(userMessage(""), attachment({}, QString("IMG"), QString("image/webp")))};
  server.enqueue(FakeHttpResponse::eventStream().write(chunk("x") + "data: [DONE]\n\n"));
  auto c = collect(gpt->streamRequest("describe", history));
  EXPECT_EQ(server.lastRequest().header("X-Provider"), "openai");
  const Json expected = Json::parse(R"({"model":"gpt-5.4","messages":[{"role":"user","content":[
      {"type":"text","text":"What is in this image?"},
      {"type":"image_url","image_url":{"url":"data:image/webp;base64,IMG","detail":"auto"}}]}],"stream":true})");
  EXPECT_EQ(lastBody(), expected);
}

// Unlike the Gemini stream, "[DONE]" does not stop reading and a final line without a line end is
// dropped. An in-stream error ends delivery, so the "b" after it is never emitted. A body with no
// events reports its error code, its reason, or "empty_stream".
TEST_F(OpenAITest, StreamRules) {
  struct Case {
    const char *name;
    QByteArray body;
    QStringList pieces;
    QString error;
  };
  const std::vector<Case> cases = {
      {"done does not end the stream", chunk("a") + "data: [DONE]\n\n" + chunk("b"), {"a", "b"}, {}},
      {"crlf lines are trimmed", QByteArray(chunk("a")).replace("\n", "\r\n"), {"a"}, {}},
      {"last line without line end is not read", chunk("a") + chunk("b").trimmed(), {"a"}, {}},
      {"role-only and usage chunks are skipped",
       "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n" + chunk("a") + "data: {\"choices\":[],\"usage\":{}}\n\n",
       {"a"},
       {}},
      {"in-stream error",
       chunk("a") + "data: {\"error\":{\"message\":\"context too long\",\"code\":\"ctx\"}}\n\n" + chunk("b"),
       {"a"},
       "Exception: OpenAI stream error: context too long"},
      {"error code without message",
       "data: {\"error\":{\"code\":\"server_error\"}}\n\n",
       {},
       "Exception: OpenAI stream error: server_error"},
      {"body is one error object",
       R"({"error":{"code":"quota_exceeded","message":"no quota"}})",
       {},
       "Exception: OpenAI stream returned no content (quota_exceeded)"},
      {"reason text", R"({"reason":"content_filter"})", {}, "Exception: OpenAI stream returned no content (content_filter)"},
      {"empty body", "", {}, "Exception: OpenAI stream returned no content (empty_stream)"},
      {"only undecodable lines", "data: {broken\n\n", {}, "Exception: OpenAI stream returned no content (empty_stream)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(FakeHttpResponse::eventStream().writeInPieces(c.body, 11));
    auto out = collect(gpt->streamRequest("hi", {}));
    EXPECT_EQ(out->pieces(), c.pieces);
    // firstError is empty when the stream succeeded, so both success and failure cases compare
    // directly.
    EXPECT_EQ(out->firstError(), c.error);
  }
}

// A 404 while a preferred model is set produces an error that names that model and also clears the
// preference. The following request then falls back to "gpt-5.4".
TEST_F(OpenAITest, StatusErrorsAnd404ClearsThePreferredModel) {
  gpt->service().setPreferredModelId(QString("gpt-gone"));
  server.enqueue(FakeHttpResponse::json(R"({"error":{"message":"model not found"}})", 404));
  auto gone = collect(gpt->streamRequest("hi", {}));
  EXPECT_EQ(gone->errors(),
            QStringList{R"(Exception: OpenAI Stream Error (404) [model: gpt-gone]: {"error":{"message":"model not found"}})"});
  EXPECT_FALSE(gpt->service().preferredModelId().has_value());
  server.enqueue(FakeHttpResponse::eventStream().write(chunk("ok")));
  collect(gpt->streamRequest("hi", {}));
  EXPECT_EQ(lastBody()["model"], "gpt-5.4") << "the next send uses the next model source";

  // The streamed and one-shot paths map the same status differently. A 400 keeps the raw body and
  // model when streamed but gets a generic text in one-shot. A 401 gives the same authentication
  // text on both. A 500 quotes the error message only in one-shot.
  struct Case {
    int status;
    QString streamed;
    QString sent;
  };
  const std::vector<Case> cases = {
      {400, "Exception: OpenAI Stream Error (400) [model: gpt-5.4]: {\"error\":{\"message\":\"bad\"}}",
       "Exception: Invalid request - the model may not be available (400)"},
      {401, "Exception: Authentication failed. Please sign out and sign back in, or check your API key (401)",
       "Exception: Authentication failed. Please sign out and sign back in, or check your API key (401)"},
      {500, "Exception: OpenAI Stream Error (500) [model: gpt-5.4]: {\"error\":{\"message\":\"bad\"}}",
       "Exception: OpenAI API Error (500): bad"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    server.enqueue(FakeHttpResponse::json(R"({"error":{"message":"bad"}})", c.status));
    EXPECT_EQ(collect(gpt->streamRequest("hi", {}))->errors(), QStringList{c.streamed});
    server.enqueue(FakeHttpResponse::json(R"({"error":{"message":"bad"}})", c.status));
    auto sent = probe(gpt->sendRequest("hi", {}, {}));
    settle(sent);
    EXPECT_EQ(errorText(sent->error), c.sent);
  }
}

// Each case breaks the one-shot answer at a different point, and every one-shot body must say
// "stream": false. A silent server then hits the connection timeout after 30 s on the fixture
// clock.
TEST_F(OpenAITest, OneShotAnswerChecksAndTimeout) {
  struct Case {
    QByteArray body;
    QString result;
  };
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"role":"assistant","content":"hello"}}]})", "hello"},
      {R"({"choices":[]})", "Exception: OpenAI returned no choices in response"},
      {R"({"choices":[7]})", "Exception: Unexpected OpenAI response format: choice is number"},
      {R"({"choices":[{"message":{"content":""}}]})", "Exception: OpenAI returned empty message content"},
      {"nope", "Exception: Invalid JSON response from OpenAI: nope"},
  };
  for (const auto &c : cases) {
    server.enqueue(FakeHttpResponse::text(c.body));
    auto sent = probe(gpt->sendRequest("hi", {}, {}));
    settle(sent);
    EXPECT_EQ(sent->error ? errorText(sent->error) : sent->value->content, c.result);
    EXPECT_FALSE(lastBody()["stream"].get<bool>());
  }
  server.enqueue(FakeHttpResponse::silent());
  auto slow = probe(gpt->sendRequest("hi", {}, {}));
  ASSERT_TRUE(server.waitForStalled());
  time.advance(30s);
  settle(slow);
  // The one-shot path reports a connection timeout, not the stream timeout text used when a
  // stream's response head never arrives.
  EXPECT_EQ(errorText(slow->error), "Exception: Connection timeout - please check your internet connection");
}
