// The GPT image service against a loopback stand-in for the proxy's image
// endpoint: what it sends, what it saves, and where it refuses.
#include "services/api/gpt_image_service.h"

#include "services/api/gpt_image_files.h"
#include "unit/services/api/provider_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Builds deterministic bytes of exactly size length. A 251-byte pattern block is repeated
// size/251+1 times and then cut down. For 5000, that is 20 blocks (5020 bytes) trimmed to 5000.
// The exact length lets the cases hit the payload limits to the byte.
QByteArray imageBytes(qsizetype size) {
  QByteArray block(251, '\0');
  for (qsizetype i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) % 251);
  return block.repeated(size / block.size() + 1).left(size);
}

// Wraps the bytes as base64 in data[0].b64_json, the field the service decodes and saves.
QByteArray answerWith(const QByteArray &bytes) {
  return "{\"created\":1,\"data\":[{\"b64_json\":\"" + bytes.toBase64() + "\"}]}";
}

class GptImageTest : public ProviderTest {
protected:
  // Builds each service with a record of the given type and the temporary documents directory, and
  // points it at the fixture's proxy. Every service is also kept in services so that TearDown can
  // dispose of it.
  std::shared_ptr<GptImageService> image(AIServiceType type = AIServiceType::gptImage1) {
    auto s = std::make_shared<GptImageService>(makeRecord(type), documents.path());
    s->setProxyConfig(proxy);
    services.push_back(s);
    return s;
  }
  // All services made during the test are disposed before the base fixture's teardown runs.
  void TearDown() override {
    for (auto &s : services) s->dispose();
    ProviderTest::TearDown();
  }

  QTemporaryDir documents;
  std::vector<std::shared_ptr<GptImageService>> services;
};

} // namespace

// Cases for buildEnhancedPrompt. A follow-up becomes "<subject>, <prompt>". The subject comes from
// the newest image request among the six newest history messages, with its leading verb phrase
// dropped ("generate image of a red car" becomes "a red car"). Only user messages count. A prompt
// of 101 characters is sent unchanged. Reference matching uses plain substrings, so "a kitten"
// counts as referring back. Change words must stand alone, bounded by the start of the prompt,
// spaces or punctuation, so "nowhere" does not trigger the rule.
TEST(GptImagePromptTest, FollowUpsTakeTheSubjectOfTheLastImageRequest) {
  const auto user = [](const char *t) { return userMessage(QString::fromUtf8(t)); };
  const QString longPrompt = QStringLiteral("make it ") + QString(93, QLatin1Char('x'));
  ASSERT_EQ(longPrompt.size(), 101);
  struct Case {
    const char *name;
    QString prompt;
    QList<ChatMessage> history;
    QString sent;
  };
  const std::vector<Case> cases = {
      {"follow-up", "make it blue", {user("generate image of a red car")}, "a red car, make it blue"},
      {"plain substring refers back", "a kitten", {user("draw a dog")}, "a dog, a kitten"},
      {"no history", "make it blue", {}, "make it blue"},
      {"101 characters", longPrompt, {user("draw a dog")}, longPrompt},
      {"neither refers back nor changes", "a red barn", {user("draw a dog")}, "a red barn"},
      {"change word opens the prompt", "add snow", {user("draw a dog")}, "a dog, add snow"},
      {"change word between spaces", "snowy but sunny", {user("draw a dog")}, "a dog, snowy but sunny"},
      {"change word with punctuation after it", "now, snowy", {user("draw a dog")}, "a dog, now, snowy"},
      {"a longer word is not the change word", "nowhere dog", {user("draw a dog")}, "nowhere dog"},
      {"newest image request wins",
       "make it blue",
       {user("draw a dog"), aiMessage("{}"), user("create a cat")},
       "a cat, make it blue"},
      {"only user messages count",
       "make it blue",
       {user("draw a dog"), aiMessage("generate picture of a fish")},
       "a dog, make it blue"},
      {"six newest messages only",
       "make it blue",
       {user("draw a dog"), user("hi"), user("hi"), user("hi"), user("hi"), user("hi"), user("hi")},
       "make it blue"},
      {"no image request in history", "make it blue", {user("hello there")}, "make it blue"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GptImageService::buildEnhancedPrompt(c.prompt, c.history), c.sent);
  }
}

TEST_F(GptImageTest, GenerationPostsTheImageBodyAndSavesThePngWithItsRecord) {
  auto s = image();
  const QByteArray png = imageBytes(5000);
  server.enqueue(FakeHttpResponse::json(answerWith(png)));
  // The millisecond value is read before the request, because the saved file name takes it from
  // the fixture clock, which does not move while the reply settles.
  const qint64 millis = time.timers().clock().wallMillis();
  auto reply =
      test::settle(s->sendMessage(QStringLiteral("make it blue"), {userMessage(QStringLiteral("generate image of a red car"))}));
  ASSERT_TRUE(reply->done);
  ASSERT_FALSE(reply->error) << errorText(reply->error).toStdString();

  const FakeHttpRequest &r = server.lastRequest();
  EXPECT_EQ(r.path, "/proxyImage");
  EXPECT_EQ(headerNames(r), (QStringList{"Content-Type", "Authorization", "X-Request-Id", "X-Platform", "X-Provider"}));
  EXPECT_EQ(r.header("X-Provider"), "gptimage");
  EXPECT_EQ(
      r.body,
      R"({"model":"gpt-image-1.5","prompt":"a red car, make it blue","n":1,"size":"1024x1024","quality":"high","output_format":"png"})");

  const QString prompt = QStringLiteral("a red car, make it blue");
  // The expected file name is the first 12 hex characters of the MD5 of the enhanced prompt,
  // followed by the millisecond value, inside gptimage_images under the documents directory.
  const QString hash = QString::fromLatin1(QCryptographicHash::hash(prompt.toUtf8(), QCryptographicHash::Md5).toHex().left(12));
  const QString path = documents.path() + "/gptimage_images/gptimage_" + hash + QString::number(millis) + ".png";
  const ChatMessage &m = *reply->value;
  // The reply content is a JSON record naming the type, model, enhanced prompt and saved path; the
  // message also carries that path and is flagged as an image.
  EXPECT_EQ(m.content,
            QStringLiteral(R"({"type":"gpt-image","model":"gpt-image-1.5","prompt":"a red car, make it blue","path":")") + path +
                "\"}");
  EXPECT_EQ(m.type, MessageType::ai);
  EXPECT_EQ(m.isImageMessage, true);
  EXPECT_EQ(m.imagePath, path);
  EXPECT_EQ(m.aiService->type(), AIServiceType::gptImage1);
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), png);
}

// The model and quality follow the service type alone. A preferred model id such as "dall-e-3"
// does not change the model used.
TEST_F(GptImageTest, ModelAndQuality) {
  struct Case {
    AIServiceType type;
    std::optional<QString> preferred;
    const char *model;
    const char *quality;
  };
  for (const Case &c : {Case{AIServiceType::gptImage1, {}, "gpt-image-1.5", "high"},
                        Case{AIServiceType::gptImage1Mini, {}, "gpt-image-1-mini", "medium"},
                        Case{AIServiceType::gptImage1, QStringLiteral("dall-e-3"), "gpt-image-1.5", "high"}}) {
    SCOPED_TRACE(c.model);
    auto s = image(c.type);
    s->service().setPreferredModelId(c.preferred);
    EXPECT_EQ(s->gptImageModel(), c.model);
    EXPECT_EQ(s->quality(), c.quality);
  }
}

// Cases for the decoded-size window and the error paths. 1023 bytes is refused while 1024 is
// saved. Exactly 20 MiB (20971520 bytes) is saved and one byte more is refused. An error object
// gives its message and an error string is quoted as-is. A body that is not JSON is cut to 200
// characters, so 250 x's become 200.
TEST_F(GptImageTest, AnswerPayloadLimitsAndRefusals) {
  struct Case {
    const char *name;
    FakeHttpResponse answer;
    QString error; // empty: saved
  };
  const std::vector<Case> cases = {
      {"1023 bytes", FakeHttpResponse::json(answerWith(imageBytes(1023))),
       "Exception: GPT Image: received suspiciously small payload (1023 bytes) — the image data may be corrupt or truncated."},
      {"1024 bytes", FakeHttpResponse::json(answerWith(imageBytes(1024))), {}},
      {"exactly 20 MiB", FakeHttpResponse::json(answerWith(imageBytes(20971520))), {}},
      {"one byte more", FakeHttpResponse::json(answerWith(imageBytes(20971521))), "Exception: Image file too large (>20MB)"},
      {"empty data list", FakeHttpResponse::json(R"({"data":[]})"), "Exception: GPT Image API returned no image data"},
      {"empty b64_json", FakeHttpResponse::json(R"({"data":[{"b64_json":""}]})"),
       "Exception: GPT Image API returned no image bytes — the prompt may have been rejected by content filtering. Try "
       "rephrasing "
       "your request."},
      {"error object", FakeHttpResponse::json(R"({"error":{"message":"Billing hard limit reached","code":"billing"}})", 400),
       "Exception: GPT Image API Error (400): Billing hard limit reached"},
      {"error text", FakeHttpResponse::json(R"({"error":"upstream_unavailable: no key"})", 503),
       "Exception: GPT Image API Error (503): upstream_unavailable: no key"},
      {"body no JSON", FakeHttpResponse::text(QByteArray(250, 'x'), 502),
       "Exception: GPT Image API Error (502): " + QString(200, QLatin1Char('x'))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    time.advance(std::chrono::milliseconds(1)); // file names hold the millisecond
    auto s = image();
    server.enqueue(c.answer);
    // Real time is only the safety net: 20 MiB take a while under the sanitizers.
    auto reply = test::settle(s->sendRequest(QStringLiteral("a lighthouse"), {}, {}), 180000);
    ASSERT_TRUE(reply->done);
    if (!c.error.isEmpty()) EXPECT_EQ(errorText(reply->error), c.error);
    if (c.error.isEmpty()) {
      ASSERT_FALSE(reply->error) << errorText(reply->error).toStdString();
      EXPECT_TRUE(QFile::exists(*reply->value->imagePath));
    }
  }
  // Only the two that passed left files.
  EXPECT_EQ(QDir(documents.path() + "/gptimage_images").entryList(QDir::Files).size(), 2);
}

// The stream first emits a status line and then, as a second piece, the same JSON record that
// sendRequest returns.
TEST_F(GptImageTest, StreamSaysWhatItGeneratesThenCarriesTheRecord) {
  auto s = image();
  server.enqueue(FakeHttpResponse::json(answerWith(imageBytes(2048))));
  auto c = collect(s->streamResponse(QStringLiteral("a lighthouse"), {}, false));
  ASSERT_EQ(c->pieces().size(), 2);
  EXPECT_EQ(c->pieces()[0], "Generating image with GPT Image 1...");
  EXPECT_TRUE(c->pieces()[1].startsWith(R"({"type":"gpt-image","model":"gpt-image-1.5","prompt":"a lighthouse","path":")"));
  EXPECT_EQ(c->errors(), QStringList{});
}

// Two cancellation points are tested. Cancelling inside the listener for the first status piece
// means no request ever reaches the server. Cancelling while the server stays silent aborts the
// open request, so the connection count drops to zero.
TEST_F(GptImageTest, AListenerThatLeavesStopsTheGeneration) {
  {
    SCOPED_TRACE("on the first piece: nothing is sent");
    auto s = image();
    auto log = std::make_shared<QStringList>();
    // The subscription is held through a shared pointer so the listener can reach it and cancel
    // from inside its own callback.
    auto subscription = std::make_shared<Subscription>();
    *subscription = s->streamRequest(QStringLiteral("a lighthouse"), {})
                        .listen(
                            [log, subscription](const QString &p) {
                              log->append(p);
                              subscription->cancel();
                            },
                            nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !log->isEmpty(); }));
    // Pending events are pumped so that any send already queued would have reached the server
    // before the request count is checked.
    pumpEvents(20);
    EXPECT_EQ(server.requestCount(), 0);
  }
  {
    SCOPED_TRACE("while it runs: the request is aborted");
    auto s = image();
    server.enqueue(FakeHttpResponse::silent());
    StreamCollector c(s->streamRequest(QStringLiteral("a lighthouse"), {}));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(server.waitForStalled(1));
    c.cancel();
    EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
  }
}

// Each source problem (no path, 1023 bytes, one byte over 20 MiB) must fail with its own text. In
// every case no edit client is created and the server receives no request at all.
TEST_F(GptImageTest, EditSourceLimitsAreCheckedBeforeAnythingIsSent) {
  auto write = [this](const char *name, qsizetype size) {
    const QString path = documents.path() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(imageBytes(size));
    return path;
  };
  struct Case {
    const char *name;
    QString path;
    QString error;
  };
  const std::vector<Case> cases = {
      {"no path", {}, "Exception: GPT Image edit: no image data available — the prior image may have been cleared from memory."},
      {"1023 bytes", write("small.png", 1023),
       "Exception: GPT Image edit: source image is suspiciously small (1023 bytes) — may be corrupt or truncated."},
      {"over 20 MiB", write("big.png", 20971521), "Exception: GPT Image edit: source image exceeds 20 MB limit."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto s = image();
    auto reply = test::settle(s->editImage(c.path, QStringLiteral("make it blue"), s->service()));
    ASSERT_TRUE(reply->done);
    EXPECT_EQ(errorText(reply->error), c.error);
    EXPECT_FALSE(s->editClient());
  }
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GptImageTest, AStopWhileTheSourceIsReadKeepsTheEditFromBeingSent) {
  auto s = image();
  // A pipe holds the read until the test writes: the stop surely lands in it.
  const QString path = documents.path() + "/source.png";
  ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  auto reply = probe(s->editImage(path, QStringLiteral("make it blue"), s->service()));
  // The cancel arrives while the read of the source is still blocked, before any bytes exist.
  // After the writer fills the pipe, the edit must end with the cancelled error instead of being
  // sent.
  s->cancelGeneration();
  QFile writer(path);
  ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
  writer.write(imageBytes(4096));
  writer.close();
  ASSERT_TRUE(waitUntil([&] { return reply->done; }));
  EXPECT_EQ(errorText(reply->error), "Exception: Generation cancelled by user");
  // Events are pumped after completion so that a late send, if one were queued, would show up in
  // the request count.
  pumpEvents();
  EXPECT_EQ(server.requestCount(), 0);
}
