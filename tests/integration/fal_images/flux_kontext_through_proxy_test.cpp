// FLUX Kontext edits through the proxy: the submission body, results named at
// once or after polling, where the result address may sit, the failure
// texts, the check of the stored source address, cancel and the breaker.
#include "integration/fal_images/fal_image_fixture.h"
#include "services/api/fal/fal_flux_kontext_service.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// The submission path is the app path followed by "/kontext", but queueJob builds the status and
// result paths from kApp alone. With the fixture's id that gives
// "/fal/fal-ai/flux-pro/requests/<id>/status", not a path under ".../kontext".
const QByteArray kSubmitPath = "/fal/fal-ai/flux-pro/kontext";
const QByteArray kApp = "fal-ai/flux-pro";

// Each service made through kontext() is kept in _made, so TearDown can dispose all of them before
// the fixture releases the media host.
class FluxKontextTest : public FalImageTest {
protected:
  // The service is made from the fixture's context: its timers, download slots, documents folder
  // and media hosts. It is then given the proxy configuration before the test uses it.
  std::shared_ptr<FalFluxKontextService> kontext() {
    auto k = FalFluxKontextService::create(context());
    k->setProxyConfig(proxyConfig);
    _made.push_back(k);
    return k;
  }
  // The services are disposed first, and only then does FalImageTest::TearDown release `media` and
  // end the run.
  void TearDown() override {
    for (auto &k : _made) k->dispose();
    FalImageTest::TearDown();
  }
  // The Kontext edit is handed this record, and every message it returns is expected to carry the
  // same record as its aiService.
  AIService nanoBanana() const { return *serviceRecord(AIServiceType::falNanoBanana); }
  QString source() const { return mediaUrl("/source.jpg"); }

  // Without guidance or an image count, both keys stay out of the body. The "neither" case of the
  // first test checks this byte for byte.
  std::shared_ptr<TaskProbe<QList<ChatMessage>>> edit(std::optional<double> guidance = std::nullopt,
                                                      std::optional<int> images = std::nullopt) {
    return run(kontext()->editImage(source(), "make it blue", nanoBanana(), guidance, images));
  }

private:
  std::vector<std::shared_ptr<FalFluxKontextService>> _made;
};

} // namespace

// The submission answer already lists the images, so the edit downloads them from `media` and
// never polls the queue.
TEST_F(FluxKontextTest, TheBodyFollowsGuidanceAndImageCountAndNamedResultsNeedNoPoll) {
  serveImage("/a.jpg", imageBytes(6000));
  serveImage("/b.jpg", imageBytes(7000));
  script("POST", kSubmitPath,
         FakeHttpResponse::json(R"({"images":[{"url":")" + mediaUrl("/a.jpg").toUtf8() + R"("},{"url":")" +
                                mediaUrl("/b.jpg").toUtf8() + R"("}]})"));
  // A count of one image adds nothing to the body, while a count of two adds "num_images":2.
  // Guidance is written as given: 3.5 gives ,"guidance_scale":3.5.
  struct Case {
    const char *name;
    std::optional<double> guidance;
    std::optional<int> images;
    const char *extra; // what follows the fixed keys
  };
  for (const Case c :
       {Case{"guidance, one image", 3.5, 1, R"(,"guidance_scale":3.5)"},
        Case{"two images", 3.5, 2, R"(,"guidance_scale":3.5,"num_images":2)"}, Case{"neither", std::nullopt, std::nullopt, ""}}) {
    SCOPED_TRACE(c.name);
    // The submit script and upstream's request list carry over from case to case, so each case
    // counts only the submission it adds.
    const int before = upstreamAt(kSubmitPath).size();
    auto done = edit(c.guidance, c.images);
    ASSERT_TRUE(done->value) << errorText(done->error).toStdString();
    ASSERT_EQ(upstreamAt(kSubmitPath).size(), before + 1);
    // The whole body is compared as text, so key order counts. The fixed keys are image_url,
    // prompt, output_format "jpeg" and sync_mode false, followed by the case's extras.
    EXPECT_EQ(upstreamAt(kSubmitPath).last().body, R"({"image_url":")" + source().toUtf8() +
                                                       R"(","prompt":"make it blue","output_format":"jpeg","sync_mode":false)" +
                                                       c.extra + "}");

    // One message comes back per listed image, in the order of the submission answer.
    const QList<ChatMessage> &messages = *done->value;
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].mediaUrl, mediaUrl("/a.jpg"));
    EXPECT_EQ(messages[1].mediaUrl, mediaUrl("/b.jpg"));
    for (const ChatMessage &m : messages) {
      EXPECT_EQ(m.type, MessageType::ai);
      EXPECT_EQ(m.isImageMessage, true);
      EXPECT_EQ(m.aiService->type(), AIServiceType::falNanoBanana);
      const QFileInfo file(*m.imagePath);
      EXPECT_TRUE(file.exists());
      // Each download is stored under <documents>/kontext_edits as kontext_*.jpg, and the
      // message's imagePath points at that file.
      EXPECT_EQ(file.absolutePath(), QDir(documents.path()).filePath("kontext_edits"));
      EXPECT_TRUE(file.fileName().startsWith("kontext_") && file.fileName().endsWith(".jpg")) << file.fileName().toStdString();
      // The key order is checked as iterating the parsed record yields it. The stored path must
      // equal the message's imagePath.
      const Json record = Json::parse(m.content.toStdString());
      QStringList keys;
      for (auto it = record.begin(); it != record.end(); ++it) keys << QString::fromStdString(it.key());
      EXPECT_EQ(keys, (QStringList{"type", "url", "path", "original_url", "instruction", "prompt", "timestamp"}));
      EXPECT_EQ(record["type"], "kontext-edit");
      EXPECT_EQ(record["path"], m.imagePath->toStdString());
      EXPECT_EQ(record["original_url"], source().toStdString());
      EXPECT_EQ(record["instruction"], "make it blue");
    }
    EXPECT_NE(messages[0].imagePath, messages[1].imagePath) << "two images of one millisecond keep both files";
  }
  // Three cases with one submission each and no status or result request: nothing else reached the
  // fake queue. Downloads go to `media` and are not counted here.
  EXPECT_TRUE(upstream.requests().size() == 3) << "no status request";
}

// The statuses IN_QUEUE, IN_PROGRESS, IN_PROGRESS, COMPLETED give four status requests. The result
// then nests the address under "output" three or four times, and only three levels are searched
// successfully.
TEST_F(FluxKontextTest, PollsWithGrowingWaitsAndFindsTheAddressThreeLevelsDownButNotFour) {
  serveImage("/deep.jpg", imageBytes(8000));
  const QByteArray url = mediaUrl("/deep.jpg").toUtf8();
  struct Case {
    const char *name;
    QByteArray result;
    QString error; // empty: the edit succeeds
  };
  for (const Case &c : {Case{"three levels", R"({"output":{"output":{"output":{"url":")" + url + R"("}}}})", {}},
                        Case{"four levels", R"({"output":{"output":{"output":{"output":{"url":")" + url + R"("}}}}})",
                             "Exception: No edited image URL returned by fal.test Kontext"}}) {
    SCOPED_TRACE(c.name);
    // queueJob replaces the previous case's scripts for the same paths, since the fixture keys
    // scripts by method and path. The recorded times are cleared here by hand.
    statusTimes.clear();
    queueJob(kApp, kSubmitPath,
             {FakeHttpResponse::json(R"({"status":"IN_QUEUE"})"), FakeHttpResponse::json(R"({"status":"IN_PROGRESS"})"),
              FakeHttpResponse::json(R"({"status":"IN_PROGRESS"})"), FakeHttpResponse::json(R"({"status":"COMPLETED"})")},
             c.result);
    auto done = edit();
    ASSERT_TRUE(done->done);
    if (c.error.isEmpty()) {
      ASSERT_TRUE(done->value) << errorText(done->error).toStdString();
      ASSERT_EQ(done->value->size(), 1);
      EXPECT_EQ(done->value->front().mediaUrl, QString::fromUtf8(url));
    } else {
      EXPECT_EQ(errorText(done->error), c.error);
    }
    // Both cases poll four times. The four-level case fails only after COMPLETED, while reading
    // the result.
    ASSERT_EQ(statusTimes.size(), 4);
    // Waits measured on virtual time: 2000 ms, then 3000 ms, then 5000 ms. All are below the 8999
    // ms step, so drive moves through them.
    EXPECT_EQ(statusTimes[1] - statusTimes[0], 2000);
    EXPECT_EQ(statusTimes[2] - statusTimes[1], 3000);
    EXPECT_EQ(statusTimes[3] - statusTimes[2], 5000);
    // The status request as the fake queue receives it behind the proxy carries "Key e2e-fal-key".
    EXPECT_EQ(upstreamAt(statusPath).last().header("Authorization"), QByteArray("Key e2e-fal-key"));
  }
}

TEST_F(FluxKontextTest, FailuresEndTheEditWithTheirOwnTexts) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    QString error;
  };
  // Each arrange step replaces the POST script of the case before it. Texts are compared by prefix
  // because download failures go on with details after the listed text.
  const std::vector<Case> cases = {
      {"submission refused", [&] { script("POST", kSubmitPath, FakeHttpResponse::json(R"({"detail":"image too large"})", 500)); },
       "Exception: Kontext API error (500): image too large"},
      {"neither result nor identifier", [&] { script("POST", kSubmitPath, FakeHttpResponse::json(R"({"status":"queued"})")); },
       "Exception: No request_id returned by fal.test Kontext (keys: [status])"},
      {"unknown job", [&] { queueJob(kApp, kSubmitPath, {FakeHttpResponse::json(R"({"detail":"gone"})", 404)}); },
       "Exception: Kontext request not found"},
      {"job failed",
       [&] { queueJob(kApp, kSubmitPath, {FakeHttpResponse::json(R"({"status":"FAILED","error":"content policy"})")}); },
       "Exception: Kontext edit failed: content policy"},
      {"download refused by the host",
       [&] {
         // /missing.jpg is never routed on `media`, so the download of a named result is refused
         // by the host.
         script("POST", kSubmitPath,
                FakeHttpResponse::json(R"({"images":[{"url":")" + mediaUrl("/missing.jpg").toUtf8() + R"("}]})"));
       },
       "Exception: Kontext image download failed: Download failed: "},
      {"edited image truncated",
       [&] {
         // 3000 bytes is shown as 3000 / 1024 ≈ 2.93, rounded to "2.9 KB" in the expected text.
         serveImage("/small.jpg", imageBytes(3000));
         script("POST", kSubmitPath,
                FakeHttpResponse::json(R"({"images":[{"url":")" + mediaUrl("/small.jpg").toUtf8() + R"("}]})"));
       },
       "Exception: Kontext image download failed: Download failed: FalDownloadException: Downloaded file is invalid: "
       "Image file too small (2.9 KB)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto done = edit();
    ASSERT_TRUE(done->error);
    EXPECT_TRUE(errorText(done->error).startsWith(c.error)) << errorText(done->error).toStdString();
    // No failure text may contain the first 12 characters of the documents path.
    EXPECT_FALSE(errorText(done->error).contains(documents.path().left(12))) << "no local folder in the text";
  }
}

// All three addresses are refused before any request: plain http, a host outside mediaHosts, and
// text that is not a URL, which is reported as scheme "invalid". The upstream count therefore
// stays at zero across the loop.
TEST_F(FluxKontextTest, AStoredSourceAddressOffTheMediaHostsIsNeverSent) {
  struct Case {
    QString url;
    QString error;
  };
  for (const Case &c :
       {Case{"http://127.0.0.1/source.jpg", "Exception: Security: URL must use HTTPS (got: http)"},
        Case{"https://images.example.org/source.jpg", "Exception: Security: URL from unexpected domain: images.example.org"},
        Case{"not a url", "Exception: Security: URL must use HTTPS (got: invalid)"}}) {
    SCOPED_TRACE(c.url.toStdString());
    // Guidance and the image count are fixed here, so only the source address differs from case to
    // case.
    auto done = run(kontext()->editImage(c.url, "make it blue", nanoBanana(), 3.5, 1));
    ASSERT_TRUE(done->error);
    EXPECT_EQ(errorText(done->error), c.error);
  }
  EXPECT_EQ(upstream.requestCount(), 0);
}

// The status stays IN_PROGRESS forever, so only the cancel can end the edit. The single recorded
// status time shows that no poll follows the cancel.
TEST_F(FluxKontextTest, ACancelDuringPollingEndsTheEdit) {
  queueJob(kApp, kSubmitPath, {FakeHttpResponse::json(R"({"status":"IN_PROGRESS"})")});
  auto k = kontext();
  auto done = probe(k->editImage(source(), "make it blue", nanoBanana(), std::nullopt, std::nullopt));
  // This waits in real time until the first status request has arrived, and only then cancels.
  ASSERT_TRUE(waitUntil([&] { return statusTimes.size() == 1; }, 20000));
  k->cancelGeneration();
  EXPECT_TRUE(k->isGenerationCancelled());
  ASSERT_TRUE(drive([&] { return done->done; }));
  EXPECT_EQ(errorText(done->error), "Exception: Image edit cancelled by user");
  EXPECT_EQ(statusTimes.size(), 1) << "no poll after the cancel";
}

// The silent response keeps the submission open. waitForStalled returns once one request is held
// that way.
TEST_F(FluxKontextTest, ACancelAbortsASubmissionInFlight) {
  script("POST", kSubmitPath, FakeHttpResponse::silent());
  auto k = kontext();
  auto done = probe(k->editImage(source(), "make it blue", nanoBanana(), std::nullopt, std::nullopt));
  ASSERT_TRUE(upstream.waitForStalled(1, 20000));
  const qint64 before = time.nowMillis();
  k->cancelGeneration();
  ASSERT_TRUE(waitUntil([&] { return done->done; }, 20000)) << "the submission is aborted, not waited out";
  EXPECT_EQ(errorText(done->error), "Exception: Image edit cancelled by user");
  // Virtual time has not moved, so the edit ended because the request was aborted, not because a
  // timer ran out.
  EXPECT_EQ(time.nowMillis(), before);
  EXPECT_EQ(upstreamAt(kSubmitPath).size(), 1);
}

// Every status request gets 503, so the edit ends only when its time limit runs out.
TEST_F(FluxKontextTest, AnOpenBreakerCostsPollsUntilTheTimeLimit) {
  queueJob(kApp, kSubmitPath, {FakeHttpResponse::json(R"({"detail":"overloaded"})", 503)});
  auto done = edit();
  ASSERT_TRUE(done->error);
  EXPECT_EQ(errorText(done->error), "Exception: Kontext edit timed out after ~2 minutes");
  // Two polls of three attempts open the breaker; the polls while it is
  // open send nothing, so far fewer than three requests a poll go out.
  EXPECT_GE(statusTimes.size(), 6);
  // statusTimes counts only the requests that reached the fake queue. Polls while the breaker is
  // open add nothing to it.
  EXPECT_LT(statusTimes.size(), 30);
  // The bound allows about 10 s of virtual time beyond 180 s.
  EXPECT_LE(elapsed, 180'000 + 10'000);
}
