// GPT image generation and editing through the real proxy to a loopback
// stand-in for the provider's images endpoints; stopping through the real
// message queue.
#include "support/e2e/e2e_fixture.h"
#include "models/media_result_record.h"
#include "services/api/gpt_image_service.h"
#include "services/queue/media_generation_stop.h"
#include "services/queue/message_queue_handler.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

using namespace orvel;
using namespace orvel::test;

namespace {

// Fills the buffer with a repeatable pattern where byte i is (i * 131 + seed) mod 256. Different
// seeds give different images, and a truncated or reordered copy fails a byte comparison. With
// seed 7, byte 0 is 7 and byte 1 is 138.
QByteArray imageBytes(qsizetype size, int seed = 7) {
  QByteArray bytes(size, '\0');
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 256);
  return bytes;
}

// Builds a provider reply that carries the bytes base64-encoded in data[0].b64_json, which is the
// field the service decodes and writes to a file.
QByteArray answerWith(const QByteArray &bytes) {
  return "{\"created\":1,\"data\":[{\"b64_json\":\"" + bytes.toBase64() + "\"}]}";
}

// Lists a JSON object's keys in the order its Json type iterates them. The edit test compares that
// list with an exact one, so an added key or a different order fails it.
QStringList keysOfRecord(const Json &object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
  return keys;
}

// Keeps only the pieces that start with "ERROR: ", which is how the queue reports a failure in the
// stream. An empty result means the reply carried no failure.
QStringList errorPieces(const QStringList &pieces) {
  QStringList out;
  for (const QString &p : pieces)
    if (p.startsWith("ERROR: ")) out << p;
  return out;
}

class ImageThroughProxyTest : public EndToEndTest {
protected:
  // The queue is disposed first, then every service the test made, and only then does the base
  // fixture tear down what it owns.
  void TearDown() override {
    queue.dispose();
    for (auto &s : images) s->dispose();
    EndToEndTest::TearDown();
  }

  // Builds the service from the stored record of the given type, with its files under the
  // temporary documents directory and its requests sent through the fixture's proxy. It is kept in
  // images so that TearDown disposes it.
  std::shared_ptr<GptImageService> image(AIServiceType type = AIServiceType::gptImage1) {
    auto s = std::make_shared<GptImageService>(serviceRecord(type), documents.path());
    s->setProxyConfig(proxyConfig);
    images.push_back(s);
    return s;
  }

  // Always writes to the same path, so a second call replaces the first file. A failed open is
  // reported by EXPECT, and the path is still returned.
  QString sourceImage(const QByteArray &bytes) {
    const QString path = documents.path() + "/source.png";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
  }

  // Gives an empty array when the file cannot be opened, so any comparison with non-empty expected
  // bytes fails instead of crashing.
  static QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir documents;
  // The queue runs on the fixture's virtual timers, so its waits pass only when the test advances
  // time.
  MessageQueueHandler queue{time.timers()};
  std::vector<std::shared_ptr<GptImageService>> images;
};

} // namespace

// Sends the same prompt twice, once through the queue's streaming path and once through
// sendMessage. Each pass must save the 300 KiB image whole and send exactly one upstream request
// with the proxy's provider key.
TEST_F(ImageThroughProxyTest, GenerationThroughTheQueueAndInOneShotSavesTheImage) {
  const QString idToken = signIn();
  ASSERT_FALSE(idToken.isEmpty());
  const QByteArray png = imageBytes(300 * 1024);
  upstream.route("POST", "/openai/v1/images/generations", FakeHttpResponse::json(answerWith(png)));
  auto s = image();
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "queue" : "one shot");
    // The route answers every pass, so each pass counts only its own request from this baseline.
    const int before = upstream.requestCount();
    QString content;
    if (streamed) {
      StreamCollector reply(
          queue.enqueueStreamingMessage(QStringLiteral("a lighthouse at dusk"), s, QStringLiteral("conv-img"), {}));
      ASSERT_TRUE(reply.waitDone(30000));
      EXPECT_EQ(reply.pieces().value(0), "Generating image with GPT Image 1...");
      EXPECT_EQ(errorPieces(reply.pieces()), QStringList{});
      content = reply.text();
    } else {
      auto reply = settle(s->sendMessage(QStringLiteral("a lighthouse at dusk"), {}), 30000);
      ASSERT_TRUE(reply->done);
      ASSERT_FALSE(reply->error) << errorText(reply->error).toStdString();
      content = reply->value->content;
      // A one-shot reply carries the saved path both in imagePath and in the media record inside
      // its content, and the two must agree.
      EXPECT_EQ(reply->value->imagePath,
                QString::fromStdString(MediaResultRecord::find(content)->record["path"].get<std::string>()));
    }
    const auto found = MediaResultRecord::find(content);
    ASSERT_TRUE(found) << content.toStdString();
    EXPECT_EQ(found->record["type"], "gpt-image");
    EXPECT_EQ(found->record["prompt"], "a lighthouse at dusk");
    const QString path = QString::fromStdString(found->record["path"].get<std::string>());
    // Generated images land under documents/gptimage_images, with names that start with gptimage_.
    EXPECT_TRUE(path.startsWith(documents.path() + "/gptimage_images/gptimage_"));
    EXPECT_EQ(fileBytes(path), png) << "the image arrives whole through the proxy";

    ASSERT_EQ(upstream.requestCount(), before + 1);
    const FakeHttpRequest &r = upstream.lastRequest();
    EXPECT_EQ(r.path, "/openai/v1/images/generations");
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ") + kOpenAIKey);
    // The ID token signs the app in at the proxy, and no header of the forwarded request may hold
    // it.
    EXPECT_EQ(headersHolding(r, idToken), QStringList{});
    // The body is compared as exact text, so the key order, the model the proxy sends, the size,
    // the quality and the output format are all fixed.
    EXPECT_EQ(
        r.body,
        R"({"model":"gpt-image-1.5","prompt":"a lighthouse at dusk","n":1,"size":"1024x1024","quality":"high","output_format":"png"})");
  }
}

// The service is built as the mini type, but the edit is asked for as the full type. The multipart
// upload must name the mini model and keep the prompt verbatim, while the reply must still name
// the service the edit was asked for.
TEST_F(ImageThroughProxyTest, AnEditUploadReachesTheProviderIntact) {
  const QString idToken = signIn();
  ASSERT_FALSE(idToken.isEmpty());
  const QByteArray source = imageBytes(64 * 1024, 3);
  const QByteArray edited = imageBytes(5000, 11);
  upstream.route("POST", "/openai/v1/images/edits", FakeHttpResponse::json(answerWith(edited)));
  auto s = image(AIServiceType::gptImage1Mini);
  const AIService asked = *serviceRecord(AIServiceType::gptImage1);
  auto reply = settle(s->editImage(sourceImage(source), QStringLiteral("make the sky {purple}"), asked), 30000);
  ASSERT_TRUE(reply->done);
  ASSERT_FALSE(reply->error) << errorText(reply->error).toStdString();

  ASSERT_EQ(upstream.requestCount(), 1);
  const FakeHttpRequest &r = upstream.lastRequest();
  EXPECT_EQ(r.path, "/openai/v1/images/edits");
  EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ") + kOpenAIKey);
  EXPECT_EQ(headersHolding(r, idToken), QStringList{});
  const QList<FakeMultipartPart> parts = r.multipartParts();
  QMap<QByteArray, FakeMultipartPart> byName;
  // QMap::insert replaces an existing value, so if a name repeats, the last part with that name is
  // the one checked.
  for (const FakeMultipartPart &p : parts) byName.insert(p.name, p);
  ASSERT_TRUE(byName.contains("image") && byName.contains("model") && byName.contains("prompt"))
      << r.body.left(400).toStdString();
  EXPECT_EQ(byName["model"].data, "gpt-image-1-mini") << "the model the app named in X-Model";
  EXPECT_EQ(byName["prompt"].data, "make the sky {purple}") << "an edit instruction is never enhanced";
  // The edit asks for medium quality, while the generation test expects high.
  EXPECT_EQ(byName["quality"].data, "medium");
  EXPECT_EQ(byName["image"].fileName, "image.png");
  EXPECT_EQ(byName["image"].contentType, "image/png");
  EXPECT_EQ(byName["image"].data, source) << "every byte of the upload arrives";

  const ChatMessage &m = *reply->value;
  const auto found = MediaResultRecord::find(m.content);
  ASSERT_TRUE(found);
  // The edit record has exactly these four keys in this order, and no others.
  EXPECT_EQ(keysOfRecord(found->record), (QStringList{"type", "model", "prompt", "path"}));
  EXPECT_EQ(found->record["type"], "gpt-image-edited");
  EXPECT_EQ(found->record["model"], "gpt-image-1-mini");
  EXPECT_EQ(found->record["prompt"], "make the sky {purple}");
  // Edits are saved under documents/gptimage_edits, with names that start with gptimage_edit_.
  EXPECT_TRUE(m.imagePath->startsWith(documents.path() + "/gptimage_edits/gptimage_edit_"));
  EXPECT_EQ(fileBytes(*m.imagePath), edited);
  EXPECT_EQ(m.aiService->type(), AIServiceType::gptImage1) << "the reply names the service the edit was asked for";
  EXPECT_FALSE(s->editClient()) << "the edit's own client is closed when it ends";
}

// Each case provokes one refusal and expects its text verbatim as the reply's error. A case
// without upstreamAnswer is refused by the proxy itself, so the upstream request count must not
// move.
TEST_F(ImageThroughProxyTest, RefusalsReachTheCallerInTheirOwnWords) {
  ASSERT_FALSE(signIn().isEmpty());
  struct Case {
    const char *name;
    bool edit;
    std::optional<QString> model; // a model the proxy does not allow
    std::optional<FakeHttpResponse> upstreamAnswer;
    QString error;
  };
  const std::vector<Case> cases = {
      {"safety system",
       false,
       {},
       FakeHttpResponse::json(
           R"({"error":{"message":"Your request was rejected by the safety system.","type":"image_generation_user_error"}})",
           400),
       "Exception: GPT Image API Error (400): Your request was rejected by the safety system."},
      {"filtered to nothing",
       false,
       {},
       FakeHttpResponse::json(R"({"created":1,"data":[{"b64_json":""}]})"),
       "Exception: GPT Image API returned no image bytes — the prompt may have been rejected by content filtering. Try "
       "rephrasing "
       "your request."},
      {"rate limited",
       false,
       {},
       FakeHttpResponse::json(R"({"error":{"message":"Rate limit reached for images"}})", 429),
       "Exception: GPT Image API Error (429): Rate limit reached for images"},
      {"model the proxy refuses", false, QStringLiteral("gpt-image-99"), std::nullopt,
       "Exception: GPT Image API Error (403): model not allowed: gpt-image-99"},
      {"edit refused",
       true,
       {},
       FakeHttpResponse::json(R"({"error":{"message":"Invalid image file"}})", 400),
       "Exception: GPT Image edit API Error (400): Invalid image file"},
      {"edit with no data",
       true,
       {},
       FakeHttpResponse::json(R"({"created":1,"data":[]})"),
       "Exception: GPT Image edit API returned no image data"},
  };
  // All cases share one 4 KiB source file.
  const QString source = sourceImage(imageBytes(4096));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int before = upstream.requestCount();
    // The answer is queued for the next upstream request only, so a case that sends nothing
    // upstream leaves none behind.
    if (c.upstreamAnswer) upstream.enqueue(*c.upstreamAnswer);
    auto s = image();
    // A nullopt clears the preferred model. The gpt-image-99 case names a model that the proxy
    // answers with 403.
    s->service().setPreferredModelId(c.model);
    // Edit cases go through editImage and the others through sendRequest. Both are settled with a
    // 30 s wait.
    auto reply = c.edit ? settle(s->editImage(source, QStringLiteral("make it blue"), s->service()), 30000)
                        : settle(s->sendRequest(QStringLiteral("a lighthouse"), {}, {}), 30000);
    ASSERT_TRUE(reply->done);
    EXPECT_EQ(errorText(reply->error), c.error);
    EXPECT_EQ(upstream.requestCount(), before + (c.upstreamAnswer ? 1 : 0));
  }
}

// The first edit meets a silent answer and hangs. Cancelling must close the edit client at once,
// end that edit with an error, and keep the cancelled flag until the next edit, which then
// succeeds with the second queued answer.
TEST_F(ImageThroughProxyTest, CancellingAnEditLeavesTheServiceReadyForTheNext) {
  ASSERT_FALSE(signIn().isEmpty());
  const QByteArray edited = imageBytes(3000, 5);
  upstream.enqueue(FakeHttpResponse::silent());
  upstream.enqueue(FakeHttpResponse::json(answerWith(edited)));
  auto s = image();
  const QString source = sourceImage(imageBytes(8192));
  auto first = probe(s->editImage(source, QStringLiteral("make it blue"), s->service()));
  // Waits until the upstream holds one stalled request, so the cancel strikes an upload that is in
  // flight.
  ASSERT_TRUE(upstream.waitForStalled(1, 20000)) << "the upload did not reach the provider";
  ASSERT_TRUE(s->editClient());
  s->cancelGeneration();
  EXPECT_FALSE(s->editClient());
  ASSERT_TRUE(waitUntil([&] { return first->done; }, 20000)) << "the cancelled edit did not end";
  EXPECT_TRUE(first->error);
  EXPECT_TRUE(s->isGenerationCancelled());

  auto second = settle(s->editImage(source, QStringLiteral("make it green"), s->service()), 30000);
  ASSERT_TRUE(second->done);
  ASSERT_FALSE(second->error) << errorText(second->error).toStdString();
  // Starting the next edit clears the cancelled flag.
  EXPECT_FALSE(s->isGenerationCancelled());
  EXPECT_EQ(fileBytes(*second->value->imagePath), edited);
  // Exactly two requests reach the upstream: the cancelled edit is not sent again.
  EXPECT_EQ(upstream.requestCount(), 2);
}

// Runs both stop paths. After either one, no retry may resend the generation, the stream may show
// only its opening piece, and the queue must end empty.
TEST_F(ImageThroughProxyTest, AStoppedGenerationIsNeverGeneratedAgain) {
  ASSERT_FALSE(signIn().isEmpty());
  struct Case {
    const char *name;
    bool stopThroughQueue; // the stop of media; else the image service alone closes its client
  };
  for (const Case &c : {Case{"the image service closes its client", false}, Case{"the stop of media", true}}) {
    SCOPED_TRACE(c.name);
    const int before = upstream.requestCount();
    // The first generation never answers; any later one would succeed.
    upstream.enqueue(FakeHttpResponse::silent());
    // Any later request would succeed with an image, so a resend would show up in the request
    // count instead of hanging.
    upstream.setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::json(answerWith(imageBytes(2048))); });
    auto s = image();
    StreamCollector reply(queue.enqueueStreamingMessage(QStringLiteral("a lighthouse"), s, QStringLiteral("conv-stop"), {}));
    ASSERT_TRUE(upstream.waitForStalled(1, 20000)) << "the generation did not reach the provider";
    ASSERT_EQ(upstream.requestCount(), before + 1);

    if (c.stopThroughQueue) stopMediaGeneration(s.get(), queue);
    else s->cancelGeneration();

    // Retries wait 1, 2 and 4 s of virtual time: let all of them pass.
    EXPECT_TRUE(driveShortTimers([&] { return reply.done() && !queue.isProcessing(); }));
    // After the queue settles, eight more one-second steps give any pending retry timer its chance
    // to fire.
    for (int i = 0; i < 8; ++i) {
      time.advance(std::chrono::seconds(1));
      pumpEvents();
    }
    // Waits 500 ms of real time for a second request and expects none to arrive.
    EXPECT_FALSE(upstream.waitForRequests(before + 2, 500)) << "a stopped generation was sent again";
    EXPECT_EQ(upstream.requestCount(), before + 1);
    EXPECT_EQ(reply.pieces(), QStringList{"Generating image with GPT Image 1..."}) << "no image and no error after a stop";
    EXPECT_EQ(queue.queueLength(), 0);
    // Frees the held answer and clears the handler, so the next case starts from its own queued
    // silent answer.
    upstream.release();
    upstream.setHandler(nullptr);
  }
}

// The request went out: whatever became of its answer, the image may have
// been made and paid for, so the queue reports the failure instead of
// generating it again.
TEST_F(ImageThroughProxyTest, AGenerationThatFailedAfterItsRequestIsNotSentAgain) {
  // The route answers every generation with 500. The queue must make exactly one request, record
  // that a paid request was sent, and emit exactly one ERROR piece.
  ASSERT_FALSE(signIn().isEmpty());
  upstream.route("POST", "/openai/v1/images/generations",
                 FakeHttpResponse::json(R"({"error":{"message":"The server had an error while processing your request"}})", 500));
  auto s = image();
  StreamCollector reply(queue.enqueueStreamingMessage(QStringLiteral("a lighthouse"), s, QStringLiteral("conv-once"), {}));
  ASSERT_TRUE(reply.waitDone(30000));
  EXPECT_EQ(upstream.requestCount(), 1);
  EXPECT_TRUE(s->paidRequestSent());
  EXPECT_EQ(errorPieces(reply.pieces()).size(), 1) << reply.pieces().join("|").toStdString();
}
