// Each chat provider of the app through the real proxy to its upstream.
#include "support/e2e/e2e_fixture.h"
#include "services/api/anthropic_service.h"
#include "services/api/gemini_service.h"
#include "services/api/openai_service.h"
#include "services/api/perplexity_service.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// Fixture whose service() builds the matching client for a provider type through the base
// fixture's make, so each test can loop over kChatTypes with the same code.
class ChatThroughProxyTest : public EndToEndTest {
protected:
  std::shared_ptr<ApiServiceBase> service(AIServiceType type) {
    switch (type) {
    case AIServiceType::claude: return make<AnthropicService>(type);
    case AIServiceType::chatGPT: return make<OpenAIService>(type);
    case AIServiceType::gemini: return make<GeminiService>(type);
    case AIServiceType::perplexity: return make<PerplexityService>(type);
    // Any non-chat type records a non-fatal failure and returns null; the callers here pass only
    // chat types.
    default: ADD_FAILURE() << "not a chat provider"; return nullptr;
    }
  }

  static constexpr AIServiceType kChatTypes[] = {AIServiceType::claude, AIServiceType::chatGPT, AIServiceType::gemini,
                                                 AIServiceType::perplexity};
};

// One provider's expectations: where and how the fake upstream must see the request and its key,
// and the event-stream bytes it answers with, split at the stall into firstPart and rest.
struct StreamCase {
  AIServiceType type;
  QByteArray path; // at the fake upstream
  QByteArray query;
  QByteArray keyHeader;
  QByteArray keyValue;
  QByteArray firstPart; // the upstream stalls after this until released
  QByteArray rest;
};

} // namespace

TEST_F(ChatThroughProxyTest, EachProviderStreamsItsReplyPieceByPieceWithTheServerKeyAndNotTheUserToken) {
  const QString idToken = signIn();
  ASSERT_FALSE(idToken.isEmpty());
  using namespace wire;
  // Every case streams the same two pieces, "Hello, " and a word holding a multi-byte UTF-8
  // sequence, in that provider's own event format; Perplexity's events end in CRLF, and Gemini's
  // rest has no separate closing event.
  const std::vector<StreamCase> cases = {
      {AIServiceType::claude, "/anthropic/v1/messages", "", "x-api-key", kAnthropicKey, claudeStart() + claudeDelta("Hello, "),
       claudeDelta("w\xC3\xB6rld") + claudeStop()},
      {AIServiceType::chatGPT, "/openai/v1/chat/completions", "", "Authorization", QByteArray("Bearer ") + kOpenAIKey,
       chatCompletionChunk("Hello, "), chatCompletionChunk("w\xC3\xB6rld") + chatCompletionsDone()},
      {AIServiceType::gemini, "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent", "alt=sse", "x-goog-api-key",
       kGeminiKey, geminiChunk("Hello, "), geminiChunk("w\xC3\xB6rld")},
      {AIServiceType::perplexity, "/perplexity/chat/completions", "", "Authorization", QByteArray("Bearer ") + kPerplexityKey,
       chatCompletionChunk("Hello, ", "\r\n"), chatCompletionChunk("w\xC3\xB6rld", "\r\n") + chatCompletionsDone("\r\n")},
  };
  for (const StreamCase &c : cases) {
    SCOPED_TRACE(aiServiceTypeToText(c.type).toStdString());
    // Baseline for this case, since the fake upstream's count keeps growing across loop
    // iterations.
    const int before = upstream.requestCount();
    // Split mid-event too, so the proxy relays pieces as they come.
    upstream.enqueue(FakeHttpResponse::eventStream().writeInPieces(c.firstPart, 40, 1).stall().write(c.rest));
    auto s = service(c.type);
    StreamCollector reply(s->streamResponse(QStringLiteral("Say hello"), {}, /*isRetry=*/false));

    // The first piece arrives while the upstream still holds the rest back.
    ASSERT_TRUE(waitUntil([&] { return reply.pieces().size() == 1 || reply.done(); }, 20000));
    EXPECT_EQ(reply.pieces(), QStringList{"Hello, "});
    EXPECT_FALSE(reply.done());
    // Lets the fake upstream write rest, which holds the second piece and any closing event.
    upstream.release();
    ASSERT_TRUE(reply.waitDone(20000));
    EXPECT_EQ(reply.pieces(), (QStringList{"Hello, ", QString::fromUtf8("w\xC3\xB6rld")}));
    EXPECT_EQ(reply.errors(), QStringList{});

    // Exactly one upstream request per stream, so the proxy made no retry or extra call.
    ASSERT_EQ(upstream.requestCount(), before + 1);
    const FakeHttpRequest &r = upstream.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    // The server-side key must arrive in the header that this provider expects.
    EXPECT_EQ(r.header(c.keyHeader), c.keyValue);
    // No header reaching the upstream may hold the user's ID token.
    EXPECT_EQ(headersHolding(r, idToken), QStringList{}) << "the user's ID token must stay at the proxy";
    // Where the key travels in another header, Authorization must be absent entirely.
    if (c.keyHeader != "Authorization") EXPECT_FALSE(r.header("Authorization"));
    EXPECT_FALSE(r.header("X-Provider"));
    // Non-throwing parse: invalid JSON yields a non-object, which the next assertion reports along
    // with the raw body.
    const Json body = Json::parse(r.body.toStdString(), nullptr, false);
    ASSERT_TRUE(body.is_object()) << r.body.toStdString();
    // Gemini's request format differs: the model is in the path and the prompt sits under contents
    // and parts, while the others carry model, stream and messages in the body.
    if (c.type == AIServiceType::gemini) {
      EXPECT_FALSE(body.contains("model")) << "the model travels in the path";
      EXPECT_EQ(body["contents"].back()["parts"][0]["text"], "Say hello");
    } else {
      EXPECT_EQ(body["model"], s->effectiveModel().toStdString());
      EXPECT_EQ(body["stream"], true);
      EXPECT_EQ(body["messages"].back()["content"], "Say hello");
    }
  }
}

// The non-streaming call must go to generateContent with no alt=sse query, and its JSON answer
// becomes one whole AI message.
TEST_F(ChatThroughProxyTest, GeminiOneShotAsksForJsonAndGetsTheGenerateContentAnswer) {
  const QString idToken = signIn();
  ASSERT_FALSE(idToken.isEmpty());
  upstream.enqueue(FakeHttpResponse::json(
      R"({"candidates":[{"content":{"parts":[{"text":"One answer, whole."}],"role":"model"},"finishReason":"STOP","index":0}]})"));
  auto gemini = make<GeminiService>(AIServiceType::gemini);
  auto reply = settle(gemini->sendMessage(QStringLiteral("Once, please"), {}), 20000);
  ASSERT_TRUE(reply->done);
  ASSERT_FALSE(reply->error) << errorText(reply->error).toStdString();
  EXPECT_EQ(reply->value->content, "One answer, whole.");
  EXPECT_EQ(reply->value->type, MessageType::ai);

  ASSERT_EQ(upstream.requestCount(), 1);
  const FakeHttpRequest &r = upstream.lastRequest();
  EXPECT_EQ(r.path, "/gemini/v1beta/models/gemini-2.5-pro:generateContent");
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.header("x-goog-api-key"), kGeminiKey);
  EXPECT_EQ(headersHolding(r, idToken), QStringList{});
}

// Two ways of lacking a valid token, each installing its credentials on a fresh proxy config
// before all four providers stream; the upstream must see none of these requests.
TEST_F(ChatThroughProxyTest, CallersWithoutAValidIdTokenAreRefusedBeforeAnyUpstreamCall) {
  struct Case {
    const char *name;
    std::function<void()> credentials;
  };
  const std::vector<Case> cases = {
      {"nobody signed in",
       [this] {
         // A newly made auth with no user signed in, so refreshing the token must fail.
         proxyConfig->setCredentialSource(std::make_shared<FirebaseCredentialSource>(newAuth(), nullptr));
         auto refresh = probe(proxyConfig->refreshAuthToken());
         EXPECT_TRUE(driveShortTimers([&] { return refresh->done; }));
         EXPECT_TRUE(refresh->error) << "no user, no token";
       }},
      {"garbage token",
       [this] {
         // The refresh succeeds locally with this token, so only the proxy can reject it.
         proxyConfig->setCredentialSource(std::make_shared<FixedTokenSource>(QStringLiteral("not.a-real.token")));
         auto refresh = settle(proxyConfig->refreshAuthToken(), 20000);
         EXPECT_TRUE(refresh->done && !refresh->error);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh config per case, so the previous case's token cannot carry over.
    proxyConfig = std::make_shared<ApiProxyConfig>(nullptr, proxy->baseUrl());
    c.credentials();
    for (AIServiceType type : kChatTypes) {
      SCOPED_TRACE(aiServiceTypeToText(type).toStdString());
      auto streamed = collect(service(type)->streamResponse(QStringLiteral("hi"), {}, false));
      ASSERT_EQ(streamed->errors().size(), 1) << streamed->pieces().join('|').toStdString();
      const QString error = streamed->firstError();
      // Either an HTTP 401 status or an unauthenticated message counts as the refusal.
      EXPECT_TRUE(error.contains("(401)") || error.contains("unauthenticated")) << error.toStdString();
      EXPECT_EQ(streamed->pieces(), QStringList{});
    }
  }
  // Checked once after both cases: none of the eight refused streams, two cases times four
  // providers, reached the upstream.
  EXPECT_EQ(upstream.requestCount(), 0);
}

TEST_F(ChatThroughProxyTest, AModelOffTheAllowListIsRefusedWithoutReachingTheUpstream) {
  ASSERT_FALSE(signIn().isEmpty());
  for (AIServiceType type : kChatTypes) {
    SCOPED_TRACE(aiServiceTypeToText(type).toStdString());
    auto s = service(type);
    // A model id off the proxy's allow-list; the proxy must answer 403 and name it.
    s->service().setPreferredModelId(QStringLiteral("unlisted-model-9"));
    auto streamed = collect(s->streamResponse(QStringLiteral("hi"), {}, false));
    ASSERT_EQ(streamed->errors().size(), 1);
    EXPECT_TRUE(streamed->firstError().contains("(403)")) << streamed->firstError().toStdString();
    EXPECT_TRUE(streamed->firstError().contains("model not allowed: unlisted-model-9")) << streamed->firstError().toStdString();
  }
  // None of the four refused providers caused an upstream call.
  EXPECT_EQ(upstream.requestCount(), 0);
}
