// Nano Banana through the proxy: edit or generate, the bodies and records,
// polling waits and the time limit, the status-based re-mapping, the check
// of the earlier image's address, and the progress stream; and the
// validating wrapper around it handing the download progress down.
#include "integration/fal_images/fal_image_fixture.h"
#include "services/api/fal/fal_nano_banana_service.h"
#include "services/api/fal/fal_service_wrapper.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// The edit path is the generation path followed by "/edit". Polling in queueJob uses kApp, so
// status paths sit under the generation app.
const QByteArray kGeneratePath = "/fal/fal-ai/gemini-25-flash-image";
const QByteArray kEditPath = "/fal/fal-ai/gemini-25-flash-image/edit";
const QByteArray kApp = "fal-ai/gemini-25-flash-image";

class NanoBananaTest : public FalImageTest {
protected:
  // The service is built straight from the falNanoBanana record and the fixture's context. It is
  // kept in _made for disposal.
  std::shared_ptr<FalNanoBananaService> nano() {
    auto s = std::make_shared<FalNanoBananaService>(serviceRecord(AIServiceType::falNanoBanana), context());
    s->setProxyConfig(proxyConfig);
    _made.push_back(s);
    return s;
  }
  // Services and wrappers are disposed before the fixture releases `media`.
  void TearDown() override {
    for (auto &s : _made) s->dispose();
    FalImageTest::TearDown();
  }
  // An earlier generated image in the conversation.
  QList<ChatMessage> historyWithImage(const QString &url) const {
    ChatMessage user;
    user.content = "a lighthouse";
    ChatMessage image;
    image.type = MessageType::ai;
    image.isImageMessage = true;
    image.mediaUrl = url;
    ChatMessage text;
    text.type = MessageType::ai;
    text.content = "Here it is.";
    return {user, image, text};
  }
  // The answer names the image at once, so the service downloads without polling.
  void answerAtOnce(const QByteArray &path, const QByteArray &imagePath) {
    script("POST", path, FakeHttpResponse::json(R"({"images":[{"url":")" + mediaUrl(imagePath).toUtf8() + R"("}]})"));
  }
  // This takes the base type so the same call also drives a FalServiceWrapper.
  std::shared_ptr<TaskProbe<ChatMessage>> send(const std::shared_ptr<ApiServiceBase> &s, const QString &prompt,
                                               const QList<ChatMessage> &history = {}) {
    return run(s->sendMessage(prompt, history));
  }

  std::vector<std::shared_ptr<ApiServiceBase>> _made;
};

} // namespace

// With an earlier image, "make the sky purple" and "drawing" are edits, while "draw a cat", "a
// photo of a harbour" and "Design a logo" are generations. Without an image, even "make the sky
// purple" is a generation.
TEST_F(NanoBananaTest, AnInstructionEditsTheNewestImageAndARequestForAPictureGeneratesOne) {
  const QString prior = mediaUrl("/prior.png");
  serveImage("/result.png", imageBytes(9000, true));
  answerAtOnce(kGeneratePath, "/result.png");
  answerAtOnce(kEditPath, "/result.png");
  struct Case {
    const char *prompt;
    bool withImage;
    bool edit;
  };
  for (const Case c : {Case{"make the sky purple", true, true}, Case{"drawing", true, true}, Case{"draw a cat", true, false},
                       Case{"a photo of a harbour", true, false}, Case{"Design a logo", true, false},
                       Case{"make the sky purple", false, false}}) {
    SCOPED_TRACE(std::string(c.prompt) + (c.withImage ? " (with an earlier image)" : ""));
    // Counts are taken before each case because both scripts and upstream's request list carry
    // over.
    const int edits = upstreamAt(kEditPath).size(), generations = upstreamAt(kGeneratePath).size();
    auto done = send(nano(), c.prompt, c.withImage ? historyWithImage(prior) : QList<ChatMessage>{});
    ASSERT_TRUE(done->value) << errorText(done->error).toStdString();
    const ChatMessage &m = *done->value;
    const Json record = Json::parse(m.content.toStdString());
    if (c.edit) {
      ASSERT_EQ(upstreamAt(kEditPath).size(), edits + 1);
      // The edit body sends the earlier image's address in image_urls and asks for PNG. It has no
      // size or count keys.
      EXPECT_EQ(upstreamAt(kEditPath).last().body, QByteArray(R"({"prompt":")") + c.prompt + R"(","image_urls":[")" +
                                                       prior.toUtf8() + R"("],"output_format":"png"})");
      EXPECT_EQ(record["type"], "fal-nano-banana-edited-image");
    } else {
      ASSERT_EQ(upstreamAt(kGeneratePath).size(), generations + 1);
      // The generation body is fixed apart from the prompt: one image, 1:1, PNG, and
      // limit_generations and sync_mode both false.
      EXPECT_EQ(
          upstreamAt(kGeneratePath).last().body,
          QByteArray(R"({"prompt":")") + c.prompt +
              R"(","num_images":1,"aspect_ratio":"1:1","output_format":"png","limit_generations":false,"sync_mode":false})");
      EXPECT_EQ(record["type"], "fal-nano-banana-image");
    }
    EXPECT_EQ(record["model"], "fal-ai/gemini-25-flash-image") << "the generation model, for an edit too";
    QStringList keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys << QString::fromStdString(it.key());
    // Edits and generations share this key order. They differ only in "type".
    EXPECT_EQ(keys, (QStringList{"type", "path", "url", "prompt", "model", "aspectRatio", "outputFormat", "timestamp"}));
    EXPECT_EQ(record["prompt"], c.prompt);
    EXPECT_EQ(m.isImageMessage, true);
    EXPECT_EQ(m.mediaUrl, mediaUrl("/result.png"));
    const QFileInfo file(*m.imagePath);
    EXPECT_EQ(file.absolutePath(), QDir(documents.path()).filePath("fal_nano_banana_images"));
    EXPECT_TRUE(file.fileName().startsWith("fal_nano_banana_") && file.fileName().endsWith(".png"));
    // The stored file is exactly as large as the 9000 served bytes.
    EXPECT_EQ(file.size(), 9000);
  }
  EXPECT_TRUE(statusTimes.isEmpty()) << "a named result needs no poll";
}

// The status stays IN_PROGRESS. The 30 polls are separated by 29 waits: 2000 + 3000 + 27 × 5000 =
// 140000 ms of virtual time before the timeout text.
TEST_F(NanoBananaTest, PollingWaitsTwoThreeFiveThenFiveAndEndsAtThirtyPolls) {
  queueJob(kApp, kGeneratePath, {FakeHttpResponse::json(R"({"status":"IN_PROGRESS"})")});
  auto done = send(nano(), "draw a cat");
  ASSERT_TRUE(done->error);
  EXPECT_EQ(errorText(done->error), "Exception: Image generation timeout - fal.test may be experiencing high load");
  ASSERT_EQ(statusTimes.size(), 30);
  QList<qint64> waits;
  for (int i = 1; i < 6; ++i) waits << statusTimes[i] - statusTimes[i - 1];
  EXPECT_EQ(waits, (QList<qint64>{2000, 3000, 5000, 5000, 5000}));
}

TEST_F(NanoBananaTest, APolledResultIsDownloadedFromWhereTheStatusNamesIt) {
  serveImage("/polled.png", imageBytes(12000, true));
  queueJob(kApp, kGeneratePath,
           {FakeHttpResponse::json(R"({"status":"IN_QUEUE"})"), FakeHttpResponse::json(R"({"status":"COMPLETED"})")},
           R"({"output":{"images":[{"url":")" + mediaUrl("/polled.png").toUtf8() + R"("}]}})");
  auto done = send(nano(), "an illustration of a fox");
  ASSERT_TRUE(done->value) << errorText(done->error).toStdString();
  EXPECT_EQ(done->value->mediaUrl, mediaUrl("/polled.png"));
  EXPECT_EQ(statusTimes.size(), 2);
}

// Only 403, 429 and 400 get the fixed texts. A 500 keeps its own detail even when that detail
// contains "401" or "4003".
TEST_F(NanoBananaTest, FailuresAreReMappedByTheirHttpStatusOnly) {
  struct Case {
    const char *name;
    FakeHttpResponse submit;
    QString error;
  };
  // Each case replaces the POST script, so the submission of each send gets only that case's
  // answer.
  const std::vector<Case> cases = {
      {"403", FakeHttpResponse::json(R"({"detail":"forbidden"})", 403),
       "Exception: Authentication error — please sign out and sign in again"},
      {"429", FakeHttpResponse::json(R"({"detail":"slow down"})", 429),
       "Exception: Rate limit exceeded - please wait before generating more images"},
      {"400", FakeHttpResponse::json(R"({"detail":"bad prompt"})", 400),
       "Exception: Invalid request - check your prompt and parameters"},
      {"digits in a detail decide nothing", FakeHttpResponse::json(R"({"detail":"quota 401 of 4003 used"})", 500),
       "Exception: fal.test Nano Banana API Error (500): quota 401 of 4003 used"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script("POST", kGeneratePath, c.submit);
    auto done = send(nano(), "draw a cat");
    ASSERT_TRUE(done->error);
    EXPECT_EQ(errorText(done->error), c.error);
  }
}

// Both earlier images, plain http and a foreign host, are refused before anything reaches the fake
// queue.
TEST_F(NanoBananaTest, AnEarlierImageOffTheMediaHostsIsNeverSentForAnEdit) {
  for (const QString &prior :
       {QStringLiteral("http://127.0.0.1/prior.png"), QStringLiteral("https://a.b.example.org/prior.png")}) {
    SCOPED_TRACE(prior.toStdString());
    auto done = send(nano(), "make the sky purple", historyWithImage(prior));
    ASSERT_TRUE(done->error);
    EXPECT_TRUE(errorText(done->error).startsWith("Exception: Security: URL ")) << errorText(done->error).toStdString();
  }
  EXPECT_EQ(upstream.requestCount(), 0);
}

// 300000 served bytes, with their size given on HEAD, let the download report fractions. The
// wrapper's onDownloadProgress must end at 1.0, both for the stream and for the plain send.
TEST_F(NanoBananaTest, TheStreamShowsItsLinesThenTheRecordAndTheWrapperHandsProgressDown) {
  serveImage("/streamed.png", imageBytes(300'000, true));
  answerAtOnce(kGeneratePath, "/streamed.png");
  // The wrapper wraps a fresh Nano Banana service with its own copy of the context. It goes into
  // _made so TearDown disposes it too.
  auto wrapper = std::make_shared<FalServiceWrapper>(nano(), context());
  _made.push_back(wrapper);
  std::vector<double> progress;
  wrapper->onDownloadProgress = [&](double f) { progress.push_back(f); };

  auto collector = std::make_unique<StreamCollector>(wrapper->streamResponse("draw a cat", {}, false));
  ASSERT_TRUE(drive([&] { return collector->done(); }));
  const QStringList pieces = collector->pieces();
  // Five pieces: four text lines, then the record.
  ASSERT_EQ(pieces.size(), 5) << collector->text().toStdString();
  EXPECT_EQ(pieces[0], "Generating image with fal.test Nano Banana (Gemini 2.5 Flash)...");
  EXPECT_EQ(pieces[1], "\n\nModel: fal-ai/gemini-25-flash-image");
  EXPECT_EQ(pieces[2], "\n\nThis may take 10-30 seconds depending on complexity.");
  EXPECT_EQ(pieces[3], "\n\nPrompt: \"draw a cat\"");
  // The record follows a "\n\n" and begins with its "type" key.
  ASSERT_TRUE(pieces[4].startsWith("\n\n{\"type\":\"fal-nano-banana-image\""));
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);

  // The list is cleared so the check below sees only what the send through the wrapper reported.
  progress.clear();
  auto once = send(wrapper, "draw a dog");
  ASSERT_TRUE(once->value) << errorText(once->error).toStdString();
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

// The stop button while the submission waits for its answer: the request
// is aborted at once and the stream ends with the cancel line, not with the
// closed connection's network error.
TEST_F(NanoBananaTest, AStopDuringTheSubmitAbortsItAndEndsWithTheCancelLine) {
  script("POST", kGeneratePath, FakeHttpResponse::silent());
  auto wrapper = std::make_shared<FalServiceWrapper>(nano(), context());
  _made.push_back(wrapper);
  StreamCollector stream(wrapper->streamRequest("a picture of a lighthouse", {}));
  // drive may move virtual time on while waiting for the submission to be held open.
  ASSERT_TRUE(drive([&] { return upstream.stalledCount() == 1; }));
  wrapper->cancelGeneration();
  ASSERT_TRUE(drive([&] { return stream.log().done; }));
  EXPECT_EQ(stream.pieces().last(), "\n\nError: Exception: Image generation cancelled by user");
  // The stop causes no second submission.
  EXPECT_EQ(upstreamAt(kGeneratePath).size(), 1);
}
