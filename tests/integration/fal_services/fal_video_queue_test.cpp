// Video generations from the message queue, as the application runs them:
// the progress lines, the statuses the proxy translates, the download and
// its validation, the media record as the last piece; a job that outlasts
// the stream's silence limit, which is still submitted only once; and a
// stream that fails after its submission, which is never sent again.
#include "integration/fal_services/fal_video_fixture.h"
#include "services/api/fal/fal_service_wrapper.h"
#include "services/queue/message_queue_handler.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// The application's service (the wrapper around a real fal service) with a
// silence limit shorter than the poll's first waits: the queue's stream
// then fails with a time-out after the submission went out, as it would if
// nothing kept it alive.
class ShortSilenceLimit final : public ApiServiceBase {
public:
  static constexpr std::chrono::milliseconds kLimit{4'000};

  explicit ShortSilenceLimit(std::shared_ptr<ApiServiceBase> inner)
      : ApiServiceBase(inner->serviceRecord()), _inner(std::move(inner)) {}
  QString baseUrl() const override { return _inner->baseUrl(); }
  std::chrono::milliseconds requestTimeout() const override { return kLimit; }
  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override {
    return _inner->sendRequest(std::move(message), std::move(history), std::move(cancel));
  }
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override {
    return _inner->streamRequest(std::move(message), std::move(history));
  }
  void refreshForNewSend() override { _inner->refreshForNewSend(); }
  void cancelGeneration() override { _inner->cancelGeneration(); }
  bool isGenerationCancelled() const override { return _inner->isGenerationCancelled(); }
  bool paidRequestSent() const override { return _inner->paidRequestSent(); }
  void dispose() override {
    _inner->dispose();
    ApiServiceBase::dispose();
  }

private:
  std::shared_ptr<ApiServiceBase> _inner;
};

class FalVideoQueueTest : public FalVideoTest {
protected:
  std::unique_ptr<StreamCollector> enqueue(const std::shared_ptr<ApiServiceBase> &s, QList<ChatMessage> history = {}) {
    return std::make_unique<StreamCollector>(queue.enqueueStreamingMessage("a fox in the snow", s, "conv", std::move(history)));
  }
  MessageQueueHandler queue{time.timers()};
};

} // namespace

TEST_F(FalVideoQueueTest, ASoraRequestStreamsItsProgressAndEndsInTheRecord) {
  ASSERT_FALSE(signIn().isEmpty());
  steps = {{"IN_QUEUE", ",\"queue_position\":1"}, {"IN_PROGRESS", ""}, {"COMPLETED", ""}};
  auto s = makeService<FalSora2Service>(AIServiceType::falSora2);
  auto stream = enqueue(s);
  ASSERT_TRUE(drive([&] { return stream->log().done; }));
  EXPECT_TRUE(stream->errors().isEmpty());

  QStringList pieces = stream->pieces();
  pieces.removeAll(QString()); // keep-alive pieces
  ASSERT_EQ(pieces.size(), 6) << pieces.join("|").toStdString();
  EXPECT_EQ(pieces[0], "Generating video with fal.ai Sora 2...");
  EXPECT_EQ(pieces[1], "\n\nModel: fal-ai/sora-2/text-to-video");
  EXPECT_EQ(pieces[2], "\n\nResolution: 720p • 16:9 • 4 seconds");
  EXPECT_EQ(pieces[3], "\n\nThis may take 1-3 minutes depending on video complexity.");
  EXPECT_EQ(pieces[4], "\n\nPrompt: \"a fox in the snow\"");
  ASSERT_TRUE(pieces[5].startsWith("\n\n{\"type\":\"fal-sora2-video\""));
  const std::optional<MediaResultRecord::Found> found = MediaResultRecord::find(pieces[5]);
  ASSERT_TRUE(found);
  const QString path = QString::fromStdString(found->record["path"].get<std::string>());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), videoBytes()) << "downloaded and validated in place";
  EXPECT_EQ(submits.size(), 1u);
  EXPECT_EQ(Json::parse(submits[0].body.toStdString()),
            Json::parse(
                R"({"prompt":"a fox in the snow","resolution":"720p","aspect_ratio":"16:9","duration":4,"delete_video":false})"));
  EXPECT_EQ(waits(), (QList<qint64>{2000, 3000}));
}

// Submission, polling and a wait for a download slot together last longer
// than the 900 s silence limit: the stream keeps saying something, so the
// queue neither times it out nor submits the job again.
TEST_F(FalVideoQueueTest, AJobThatOutlastsTheSilenceLimitIsSubmittedOnce) {
  ASSERT_FALSE(signIn().isEmpty());
  // Done after about 290 s of polling.
  for (int i = 0; i < 31; ++i) steps.push_back({"IN_QUEUE", ""});
  steps.push_back({"COMPLETED", ""});
  // Every download slot is taken elsewhere for 700 s after the job is done.
  auto taken = std::make_shared<std::vector<std::shared_ptr<VoidProbe>>>();
  for (int i = 0; i < MediaDownloadSlots::kDefaultLimit; ++i) taken->push_back(probe(downloadSlots->acquire()));
  qint64 completedAt = -1;
  auto s = makeService<FalSora2Service>(AIServiceType::falSora2);
  const qint64 start = time.nowMillis();
  auto stream = enqueue(s);
  ASSERT_TRUE(drive(
      [&] {
        if (completedAt < 0 && steps.size() == 1 && !statusTimes.empty()) completedAt = time.nowMillis();
        if (completedAt >= 0 && time.nowMillis() - completedAt >= 700'000 && downloadSlots->active() == 3) {
          for (int i = 0; i < 3; ++i) downloadSlots->release();
        }
        return stream->log().done;
      },
      120000));
  EXPECT_GT(time.nowMillis() - start, 900'000);
  EXPECT_TRUE(stream->errors().isEmpty());
  EXPECT_EQ(submits.size(), 1u) << "a paid job is submitted once";
  // Not even sent again to the proxy (which would replay its answer), and
  // the stream ran once.
  EXPECT_EQ(proxy->log().count("\"action\":\"submit\""), 1);
  EXPECT_EQ(stream->pieces().count("Generating video with fal.ai Sora 2..."), 1);
  EXPECT_TRUE(stream->pieces().last().startsWith("\n\n{\"type\":\"fal-sora2-video\"")) << stream->pieces().last().toStdString();
}

// The queue retries a stream that failed with a time-out, but a fal
// service whose submission went out says so: the job is never submitted
// again, and the caller gets one "ERROR: " piece.
TEST_F(FalVideoQueueTest, AStreamThatFailsAfterTheSubmitIsNeverSubmittedAgain) {
  ASSERT_FALSE(signIn().isEmpty());
  struct Row {
    const char *name;
    std::function<std::shared_ptr<ApiServiceBase>()> make;
    QList<ChatMessage> history;
  };
  const std::vector<Row> rows = {
      {"Sora2", [&] { return makeService<FalSora2Service>(AIServiceType::falSora2); }, {}},
      {"Kling3 from an image",
       [&] { return makeService<FalKling3Service>(AIServiceType::falKling3); },
       {imageMessage("start.png")}},
      {"Hailuo02ProItv",
       [&] { return makeService<FalHailuo02ProItvService>(AIServiceType::falHailuo02ProItv); },
       {imageMessage("start.png")}},
  };
  int sent = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    auto service = std::make_shared<ShortSilenceLimit>(std::make_shared<FalServiceWrapper>(row.make(), context()));
    services.push_back(service);
    const size_t before = submits.size();
    auto stream = enqueue(service, row.history);
    ASSERT_TRUE(drive([&] { return stream->log().done; }));
    ++sent;
    EXPECT_TRUE(stream->errors().isEmpty());
    EXPECT_EQ(stream->pieces().last(), "ERROR: Connection timed out. Please check your internet connection.");
    EXPECT_EQ(submits.size(), before + 1) << "a paid job is submitted once";
    EXPECT_EQ(proxy->log().count("\"action\":\"submit\""), sent) << "and not even sent again to the proxy";
    EXPECT_EQ(stream->pieces().count(stream->pieces().first()), 1) << "the stream ran once";
    EXPECT_TRUE(service->paidRequestSent());
    EXPECT_FALSE(queue.isProcessing());
    EXPECT_EQ(queue.queueLength(), 0);
  }
}
