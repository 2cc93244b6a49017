// One table of the nine video services, each run through the same flows:
// the submission through the proxy, the status words the proxy translates,
// the waits on virtual time, the download from the HTTPS media host and the
// record; failures, the re-mapping by HTTP status, a cancel, and the images
// of image-to-video requests.
#include "integration/fal_services/fal_video_fixture.h"
#include "services/api/fal/fal_http_exception.h"
#include "services/api/fal/fal_service_wrapper.h"

using namespace orvel;
using namespace orvel::test;

namespace {

// Each VideoCase row records where one service differs from the rest: the model path it submits
// to, the tag, folder and file prefix of its record, the wording of its errors, and how its poll
// interval reacts to status words it does not know. Every TEST_P below runs once per row, and
// caseName names each run. A test sets the fixture's answers (steps, submitAnswer, the hooks),
// builds the service with the row's make, and drives virtual time until the task or stream ends.
// It then checks what the fixture recorded: submissions, status-request times, media requests and
// files written.
struct VideoCase {
  const char *name;
  // Called with the running fixture, as c().make(*this), so each call builds a fresh service bound
  // to that fixture's fakes.
  MakeVideoService make;
  QString textModel;  // submitted to without an image
  QString imageModel; // submitted to with an image; empty: never reads images
  // The record's "type" value; it also picks the expected field list through
  // MediaResultRecord::keysOf.
  QString tag;
  QString folder; // in the documents folder
  // Saved file names start with this and end in ".mp4".
  QString prefix;
  // Appears inside the failure and API-error texts, e.g. "fal.ai Sora 2 generation failed: ".
  QString displayName;
  bool needsImage;       // refuses a request without one
  QStringList imageKeys; // body keys of the newest and, when taken, the second newest image
  // Text that follows "Exception: " when the submission is answered 400; only the two rows that
  // need an image use kImage.
  QString badRequest;
  bool strippedErrors; // the error line drops "Exception: "
  bool growsOnUnknown; // an unknown status word grows the interval
};

// gtest prints a parameter through PrintTo, so a failure shows only the row's name instead of the
// whole struct.
void PrintTo(const VideoCase &c, std::ostream *os) { *os << c.name; }

const QString kParams = "Invalid request - check your prompt and parameters";
const QString kImage = "Invalid request - check your prompt and image";

// Fields follow the struct's order: name, make, textModel, imageModel, tag, folder, prefix,
// displayName, needsImage, imageKeys, badRequest, strippedErrors, growsOnUnknown. Hailuo02Ttv is
// the only row with an empty imageModel, and Hailuo02ProTtv is the only row whose image key is
// first_frame_image while it submits to the same path with or without an image.
std::vector<VideoCase> cases() {
  return {
      {"Sora2",
       videoMaker<FalSora2Service>(AIServiceType::falSora2),
       "fal-ai/sora-2/text-to-video",
       "fal-ai/sora-2/image-to-video",
       "fal-sora2-video",
       "fal_sora2_videos",
       "fal_sora2_",
       "Sora 2",
       false,
       {"image_url"},
       kParams,
       false,
       false},
      {"Veo3",
       videoMaker<FalVeo3Service>(AIServiceType::falVeo3),
       "fal-ai/veo3.1",
       "fal-ai/veo3/image-to-video",
       "fal-veo3-video",
       "fal_veo3_videos",
       "fal_veo3_",
       "Veo 3",
       false,
       {"image_url"},
       kParams,
       false,
       false},
      {"Seedance",
       videoMaker<FalSeedanceService>(AIServiceType::falSeedance),
       "fal-ai/bytedance/seedance/v1.5/pro/text-to-video",
       "fal-ai/bytedance/seedance/v1.5/pro/image-to-video",
       "fal-seedance-video",
       "fal_seedance_videos",
       "fal_seedance_",
       "Seedance 1.5",
       false,
       {"image_url", "end_image_url"},
       kParams,
       false,
       false},
      {"Wan26",
       videoMaker<FalWan26Service>(AIServiceType::falWan26),
       "wan/v2.6/text-to-video",
       "wan/v2.6/image-to-video",
       "fal-wan26-video",
       "fal_wan26_videos",
       "fal_wan26_",
       "Wan 2.6",
       false,
       {"image_url"},
       kParams,
       false,
       false},
      {"Kling3",
       videoMaker<FalKling3Service>(AIServiceType::falKling3),
       "fal-ai/kling-video/v3/standard/text-to-video",
       "fal-ai/kling-video/v3/standard/image-to-video",
       "fal-kling3-video",
       "fal_kling3_videos",
       "fal_kling3_",
       "Kling 3.0",
       false,
       {"start_image_url", "end_image_url"},
       kParams,
       false,
       false},
      {"Hailuo02Ttv",
       videoMaker<FalHailuo02TtvService>(AIServiceType::falHailuo02Ttv),
       "fal-ai/minimax/hailuo-02/standard/text-to-video",
       "",
       "fal-hailuo02-ttv-video",
       "fal_hailuo02_ttv_videos",
       "fal_hailuo02_ttv_",
       "Hailuo 02",
       false,
       {},
       kParams,
       false,
       true},
      {"Hailuo02Itv",
       videoMaker<FalHailuo02ItvService>(AIServiceType::falHailuo02Itv),
       "fal-ai/minimax/hailuo-02/standard/image-to-video",
       "fal-ai/minimax/hailuo-02/standard/image-to-video",
       "fal-hailuo02-itv-video",
       "fal_hailuo02_itv_videos",
       "fal_hailuo02_itv_",
       "Hailuo 02 ITV",
       true,
       {"image_url", "end_image_url"},
       kImage,
       true,
       true},
      {"Hailuo02ProTtv",
       videoMaker<FalHailuo02ProTtvService>(AIServiceType::falHailuo02ProTtv),
       "fal-ai/minimax/hailuo-02/pro/text-to-video",
       "fal-ai/minimax/hailuo-02/pro/text-to-video",
       "fal-hailuo02pro-ttv-video",
       "fal_hailuo02pro_ttv_videos",
       "fal_hailuo02pro_ttv_",
       "Hailuo 02 Pro TTV",
       false,
       {"first_frame_image"},
       kParams,
       true,
       true},
      {"Hailuo02ProItv",
       videoMaker<FalHailuo02ProItvService>(AIServiceType::falHailuo02ProItv),
       "fal-ai/minimax/hailuo-02/pro/image-to-video",
       "fal-ai/minimax/hailuo-02/pro/image-to-video",
       "fal-hailuo02pro-itv-video",
       "fal_hailuo02pro_itv_videos",
       "fal_hailuo02pro_itv_",
       "Hailuo 02 Pro ITV",
       true,
       {"image_url", "end_image_url"},
       kImage,
       true,
       true},
  };
}

class FalVideoServicesTest : public FalVideoTest, public ::testing::WithParamInterface<VideoCase> {
protected:
  // Shorthand for the row of the current run.
  const VideoCase &c() const { return GetParam(); }

  // What every request of a case sends along: an image when the service needs one.
  QList<ChatMessage> history() const {
    // Rows that refuse a request without an image get one "start.png" message, so the shared flows
    // below still reach the submission.
    if (c().needsImage) return {imageMessage("start.png")};
    return {};
  }

  // EXPECT rather than ASSERT, so a generation that never ends still hands back its probe and the
  // caller's own checks report what was missing. Each call uses a fresh CancelToken.
  std::shared_ptr<TaskProbe<ChatMessage>> generate(const std::shared_ptr<FalVideoService> &s, QList<ChatMessage> h) {
    auto p = probe(s->sendRequest("a fox in the snow", std::move(h), CancelToken()));
    EXPECT_TRUE(drive([&] { return p->done; })) << "the generation did not end";
    return p;
  }
  std::shared_ptr<TaskProbe<ChatMessage>> generate(const std::shared_ptr<FalVideoService> &s) { return generate(s, history()); }

  // The proxy route for a model, e.g. "wan/v2.6/text-to-video" becomes
  // "/fal/wan/v2.6/text-to-video".
  QByteArray submitPath(const QString &model) const { return "/fal/" + model.toUtf8(); }
  // Parses the body of the i-th recorded submission; at() throws when fewer submissions were made.
  Json submittedBody(size_t i = 0) const { return Json::parse(submits.at(i).body.toStdString()); }
};

// gtest appends this to each run's name, e.g.
// Family/FalVideoServicesTest.AnImmediateResultIsDownloadedWithoutAPoll/Sora2.
std::string caseName(const ::testing::TestParamInfo<VideoCase> &info) { return info.param.name; }

} // namespace

TEST_P(FalVideoServicesTest, AJobPollsThroughTheStatusWordsAndEndsInTheRecord) {
  ASSERT_FALSE(signIn().isEmpty());
  // Four status answers; the second string of a step starts with a comma, so it reads as extra
  // fields of that answer (here a queue position of 2).
  steps = {{"IN_QUEUE", ",\"queue_position\":2"}, {"IN_PROGRESS", ""}, {"IN_PROGRESS", ""}, {"COMPLETED", ""}};
  auto s = c().make(*this);
  auto r = generate(s);
  ASSERT_TRUE(r->value) << errorText(r->error).toStdString();

  ASSERT_EQ(submits.size(), 1u);
  // A row that needs an image submits to its image model, every other row to its text model.
  EXPECT_EQ(submits[0].path, submitPath(c().needsImage ? c().imageModel : c().textModel));
  // in_queue and processing grow the interval by half: 2, 3, 5 seconds.
  EXPECT_EQ(waits(), (QList<qint64>{2000, 3000, 5000}));

  const QString content = r->value->content;
  EXPECT_TRUE(content.startsWith("{\"type\":\"" + c().tag + "\"")) << content.toStdString();
  const Json record = Json::parse(content.toStdString());
  QStringList keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys << QString::fromStdString(it.key());
  // The record must hold exactly the fields listed for its tag, so any added or dropped field
  // fails here.
  EXPECT_EQ(keys, MediaResultRecord::keysOf(c().tag));
  EXPECT_EQ(record["url"], videoUrl().toStdString());
  EXPECT_EQ(record["prompt"], "a fox in the snow");
  // The record names the text model even on rows that submitted to their image model.
  EXPECT_EQ(record["model"], c().textModel.toStdString());

  const QString path = QString::fromStdString(record["path"].get<std::string>());
  const QFileInfo file(path);
  EXPECT_EQ(file.absolutePath(), QDir(documents.path()).filePath(c().folder));
  EXPECT_TRUE(file.fileName().startsWith(c().prefix)) << path.toStdString();
  EXPECT_TRUE(file.fileName().endsWith(".mp4"));
  // The saved size equals the bytes the media host serves, so the whole download reached the file.
  EXPECT_EQ(file.size(), videoBytes().size());
  // A missing isVideoMessage counts as false.
  EXPECT_TRUE(r->value->isVideoMessage.value_or(false));
  EXPECT_EQ(r->value->videoPath, path);
  EXPECT_EQ(r->value->mediaUrl, videoUrl());
  EXPECT_EQ(r->value->type, MessageType::ai);
}

TEST_P(FalVideoServicesTest, AnImmediateResultIsDownloadedWithoutAPoll) {
  ASSERT_FALSE(signIn().isEmpty());
  // The submission's answer already holds the video URL, so there is no job to poll.
  submitAnswer = FakeHttpResponse::json("{\"video\":{\"url\":\"" + videoUrl().toUtf8() + "\"}}");
  auto s = c().make(*this);
  // The flag set while the submission is on the wire is never read: a job
  // whose answer holds the video is not stopped.
  onSubmit = [&] { s->cancelGeneration(); };
  auto r = generate(s);
  ASSERT_TRUE(r->value) << errorText(r->error).toStdString();
  // Confirms the cancel really ran, so the success above is not explained by a cancel that never
  // happened.
  EXPECT_TRUE(s->isGenerationCancelled()) << "the flag was set during the send";
  // Not a single status request was made.
  EXPECT_TRUE(statusTimes.empty());
  EXPECT_TRUE(r->value->content.startsWith("{\"type\":\"" + c().tag + "\""));
  EXPECT_EQ(QFileInfo(*r->value->videoPath).size(), videoBytes().size());
}

TEST_P(FalVideoServicesTest, AnIdWithoutRequestIdIsPolledAndA404EndsAtOnce) {
  ASSERT_FALSE(signIn().isEmpty());
  // fal's answer without "request_id" passes the proxy unchanged; the
  // proxy knows no such job, so the first status request is answered 404.
  submitAnswer = FakeHttpResponse::json(R"({"id":"unbound-id"})");
  auto s = c().make(*this);
  const qint64 start = time.nowMillis();
  // The 404 on the first status request ends the generation without a retry.
  auto r = generate(s);
  ASSERT_TRUE(r->error);
  EXPECT_EQ(errorText(r->error), "Exception: Request not found - invalid request ID");
  EXPECT_EQ(time.nowMillis(), start) << "no wait before the end";
}

TEST_P(FalVideoServicesTest, StatusWordsOutsideTheListKeepOrGrowTheInterval) {
  ASSERT_FALSE(signIn().isEmpty());
  // The proxy lower-cases words it does not know.
  steps = {{"IN_QUEUE", ""}, {"WAITING", ""}, {"WAITING", ""}, {"WAITING", ""}, {"COMPLETED", ""}};
  auto s = c().make(*this);
  auto r = generate(s);
  ASSERT_TRUE(r->value) << errorText(r->error).toStdString();
  // Growing rows keep multiplying by one and a half through the unknown words: 5 s becomes 8 s.
  // The others hold the 3 s that in_queue produced. Five status answers give four waits.
  if (c().growsOnUnknown) EXPECT_EQ(waits(), (QList<qint64>{2000, 3000, 5000, 8000}));
  else EXPECT_EQ(waits(), (QList<qint64>{2000, 3000, 3000, 3000}));
}

TEST_P(FalVideoServicesTest, AJobThatNeverFinishesTimesOutOnTheDeadline) {
  ASSERT_FALSE(signIn().isEmpty());
  // No steps are set, so the job never reports COMPLETED and only the deadline ends it.
  auto s = c().make(*this);
  const qint64 start = time.nowMillis();
  auto r = generate(s);
  ASSERT_TRUE(r->error);
  // Veo3 alone words its timeout around the fast model.
  const QString expected = c().name == std::string("Veo3")
                               ? "Exception: Video generation timeout - try using the fast model"
                               : "Exception: Video generation timeout - fal.ai may be experiencing high load";
  EXPECT_EQ(errorText(r->error), expected);
  // The wait spans at least the 300 s deadline and ends before 311 s, so the poll stops within one
  // interval of passing it.
  EXPECT_GE(time.nowMillis() - start, 300'000);
  EXPECT_LT(time.nowMillis() - start, 311'000);
  // A timeout does not resubmit.
  EXPECT_EQ(submits.size(), 1u);
}

TEST_P(FalVideoServicesTest, AFailedJobNamesTheModelAndTheDetail) {
  ASSERT_FALSE(signIn().isEmpty());
  steps = {{"IN_PROGRESS", ""}, {"FAILED", ",\"error\":\"content policy\""}};
  auto s = c().make(*this);
  auto r = generate(s);
  ASSERT_TRUE(r->error);
  const QString text = errorText(r->error);
  // The prefix is built from displayName; the detail text after it is not pinned.
  EXPECT_TRUE(text.startsWith("Exception: fal.ai " + c().displayName + " generation failed: ")) << text.toStdString();
  // One status request answered IN_PROGRESS and one answered FAILED; none follows the failure.
  EXPECT_EQ(statusTimes.size(), 2u) << "a failure ends the poll";
}

TEST_P(FalVideoServicesTest, SubmitStatusesAreMappedByTheirCode) {
  ASSERT_FALSE(signIn().isEmpty());
  struct Row {
    int status;
    QByteArray body;
    QString expected;
  };
  // 401 and 403 share this one text.
  const QString auth = "Exception: Authentication error — please sign out and sign in again";
  const std::vector<Row> rows = {
      {401, R"({"detail":"bad key"})", auth},
      {403, R"({"detail":"forbidden"})", auth},
      {429, R"({"detail":"slow down"})", "Exception: Rate limit exceeded - please wait before generating more videos"},
      {400, R"({"detail":"bad prompt"})", "Exception: " + c().badRequest},
      // A number inside the detail says nothing about the status.
      {422, R"({"detail":"port 54003 refused 401 and 429"})",
       "Exception: fal.ai " + c().displayName + " API Error (422): port 54003 refused 401 and 429"},
  };
  // One service handles every row in turn; each generate call is a separate request.
  auto s = c().make(*this);
  for (const Row &row : rows) {
    submitAnswer = FakeHttpResponse::json(row.body, row.status);
    auto r = generate(s);
    ASSERT_TRUE(r->error) << row.status;
    EXPECT_EQ(errorText(r->error), row.expected) << row.status;
  }
  // Five rows, five submissions: none of these statuses is retried.
  EXPECT_EQ(submits.size(), rows.size()) << "each submission goes out once";
  // A refused submission never reaches the poll.
  EXPECT_TRUE(statusTimes.empty());
}

TEST_P(FalVideoServicesTest, ACancelDuringThePollEndsTheStreamWithTheErrorLine) {
  ASSERT_FALSE(signIn().isEmpty());
  auto s = c().make(*this);
  StreamCollector stream(s->streamRequest("a fox in the snow", history()));
  // The cancel comes only once the job is being polled.
  ASSERT_TRUE(drive([&] { return statusTimes.size() >= 1; }));
  s->cancelGeneration();
  ASSERT_TRUE(drive([&] { return stream.log().done; }));
  const QStringList pieces = stream.pieces();
  ASSERT_FALSE(pieces.isEmpty());
  // Rows with strippedErrors drop the "Exception: " prefix; either line begins with two newlines.
  const QString line = c().strippedErrors ? "\n\nError: Video generation cancelled by user"
                                          : "\n\nError: Exception: Video generation cancelled by user";
  EXPECT_EQ(pieces.last(), line);
  // The cancel reaches the listener as a text piece, not as a stream error.
  EXPECT_TRUE(stream.errors().isEmpty());
  EXPECT_EQ(statusTimes.size(), 1u) << "the next round stops before its request";
  EXPECT_TRUE(s->isGenerationCancelled());
}

// The stop button while the submission waits for its answer: the request
// is aborted on the wire at once, and the stream ends with the cancel line,
// not with the network error of the closed connection.
TEST_P(FalVideoServicesTest, AStopDuringTheSubmitAbortsItAndEndsWithTheCancelLine) {
  ASSERT_FALSE(signIn().isEmpty());
  // The submission is never answered, so only the cancel can end it.
  submitAnswer = FakeHttpResponse::silent();
  // Here the cancel goes through FalServiceWrapper, not the bare service.
  auto wrapper = std::make_shared<FalServiceWrapper>(c().make(*this), context());
  services.push_back(wrapper);
  StreamCollector stream(wrapper->streamRequest("a fox in the snow", history()));
  // The proxy has recorded the submission and the upstream fake holds it open.
  ASSERT_TRUE(drive([&] { return submits.size() == 1 && upstream.stalledCount() == 1; }));
  ASSERT_EQ(*inFlight, 1);
  wrapper->cancelGeneration();
  ASSERT_TRUE(waitUntil([&] { return *inFlight == 0; }, 5000)) << "the submission still runs";
  ASSERT_TRUE(drive([&] { return stream.log().done; }));
  EXPECT_EQ(stream.pieces().last(), c().strippedErrors ? "\n\nError: Video generation cancelled by user"
                                                       : "\n\nError: Exception: Video generation cancelled by user");
  EXPECT_TRUE(stream.errors().isEmpty());
  // Even after the held answer is released and 30 s of virtual time pass, nothing further goes
  // out: no resubmission, no status request, no download.
  upstream.release();
  time.advance(std::chrono::seconds(30));
  pumpEvents();
  EXPECT_EQ(submits.size(), 1u);
  EXPECT_TRUE(statusTimes.empty());
  EXPECT_EQ(media.requestCount(), 0);
}

// The stop comes when the submission's answer is already in: a video in
// that answer is kept; a job it only names ends before its first poll.
TEST_P(FalVideoServicesTest, AStopAfterTheSubmitAnswerArrivedKeepsTheVideoInIt) {
  ASSERT_FALSE(signIn().isEmpty());
  for (const bool withVideo : {true, false}) {
    SCOPED_TRACE(withVideo ? "answer with the video" : "answer with a job id");
    // The job-id pass relies on the fixture's default submission answer, so the previous pass's
    // answer is cleared.
    submitAnswer.reset();
    if (withVideo) submitAnswer = FakeHttpResponse::json("{\"video\":{\"url\":\"" + videoUrl().toUtf8() + "\"}}");
    // Cleared so the emptiness check below sees only this pass's status requests.
    statusTimes.clear();
    auto wrapper = std::make_shared<FalServiceWrapper>(c().make(*this), context());
    services.push_back(wrapper);
    *afterSubmitAnswer = [w = wrapper.get()](const HttpResponse &) { w->cancelGeneration(); };
    StreamCollector stream(wrapper->streamRequest("a fox in the snow", history()));
    ASSERT_TRUE(drive([&] { return stream.log().done; }));
    *afterSubmitAnswer = nullptr;
    EXPECT_TRUE(wrapper->isGenerationCancelled());
    EXPECT_TRUE(statusTimes.empty());
    const QString last = stream.pieces().last();
    if (withVideo) {
      ASSERT_TRUE(last.startsWith("\n\n{\"type\":\"" + c().tag + "\"")) << last.toStdString();
      // Locates the record inside the piece, past its two leading newlines.
      const std::optional<MediaResultRecord::Found> found = MediaResultRecord::find(last);
      ASSERT_TRUE(found);
      EXPECT_EQ(QFileInfo(QString::fromStdString(found->record["path"].get<std::string>())).size(), videoBytes().size());
    } else {
      EXPECT_EQ(last, c().strippedErrors ? "\n\nError: Video generation cancelled by user"
                                         : "\n\nError: Exception: Video generation cancelled by user");
    }
  }
  // One submission per pass.
  EXPECT_EQ(submits.size(), 2u);
}

TEST_P(FalVideoServicesTest, ImagesGoOutAsDataUrisWithinTheirLimit) {
  // Only Hailuo02Ttv takes this branch.
  if (c().imageModel.isEmpty()) {
    // It never looks at images: an oversized one changes nothing.
    ASSERT_FALSE(signIn().isEmpty());
    submitAnswer = FakeHttpResponse::json("{\"video\":{\"url\":\"" + videoUrl().toUtf8() + "\"}}");
    auto s = c().make(*this);
    auto r = generate(s, {imageMessage("huge.png", QString(kFalDataUriMaxChars + 1, 'A'))});
    ASSERT_TRUE(r->value) << errorText(r->error).toStdString();
    // The body holds exactly these three fields and no image key, despite the oversized image.
    EXPECT_EQ(submittedBody(), Json::parse(R"({"prompt":"a fox in the snow","duration":"6","prompt_optimizer":true})"));
    return;
  }
  ASSERT_FALSE(signIn().isEmpty());
  submitAnswer = FakeHttpResponse::json("{\"video\":{\"url\":\"" + videoUrl().toUtf8() + "\"}}");
  auto s = c().make(*this);
  // The newer image is the second message; it must go under the first image key, and the older one
  // under the second key where a row has two.
  auto r = generate(s, {imageMessage("older.png", "b2xkZXI="), imageMessage("newer.png", "bmV3ZXI=")});
  ASSERT_TRUE(r->value) << errorText(r->error).toStdString();
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].path, submitPath(c().imageModel));
  const Json body = submittedBody();
  EXPECT_EQ(body[c().imageKeys[0].toStdString()], "data:image/png;base64,bmV3ZXI=");
  if (c().imageKeys.size() > 1) EXPECT_EQ(body[c().imageKeys[1].toStdString()], "data:image/png;base64,b2xkZXI=");
  // None of the other image keys this suite knows may appear in the body.
  for (const char *key : {"image_url", "end_image_url", "start_image_url", "first_frame_image"})
    if (!c().imageKeys.contains(key)) EXPECT_FALSE(body.contains(key)) << key;
  // The record still names the text model, although the submission went to the image model.
  EXPECT_EQ(Json::parse(r->value->content.toStdString())["model"], c().textModel.toStdString());

  // One character past the limit fails before anything is sent.
  auto big = generate(s, {imageMessage("huge.png", QString(kFalDataUriMaxChars + 1, 'A'))});
  ASSERT_TRUE(big->error);
  EXPECT_TRUE(errorText(big->error).startsWith("Exception: Image \"huge.png\" is too large"))
      << errorText(big->error).toStdString();
  // The oversized request added no submission.
  EXPECT_EQ(submits.size(), 1u);
}

// One run of every TEST_P per row of cases(), under the prefix Family.
INSTANTIATE_TEST_SUITE_P(Family, FalVideoServicesTest, ::testing::ValuesIn(cases()), caseName);

// The re-mapping reads the HTTP status, never any number in the text.
TEST(FalVideoRemapTest, DecidesByTheStatusNotByNumbersInTheText) {
  // Built without the fixture: a real HttpClient factory and the virtual clock's timers are
  // enough, because remapError only rewrites exceptions it is handed.
  VirtualTime time;
  FalMediaServiceContext context;
  context.clientFactory = [](const HttpClient::Options &o) { return HttpClient::create(o); };
  context.timers = &time.timers();
  auto s = std::make_shared<FalSora2Service>(serviceRecord(AIServiceType::falSora2), context);
  auto remapped = [&](std::exception_ptr e) { return errorText(s->remapError(e)); };

  // A FalHttpException with no status keeps its text unchanged, numbers and all.
  const auto network = std::make_exception_ptr(
      FalHttpException("Submit network error: connection refused by 127.0.0.1:54003", std::nullopt, false));
  EXPECT_EQ(remapped(network), errorText(network));
  // A plain Exception keeps its 500 detail; the "401" inside the text does not turn it into an
  // authentication error.
  const auto detail = std::make_exception_ptr(Exception("fal.ai Sora 2 API Error (500): token 401 expired"));
  EXPECT_EQ(remapped(detail), "Exception: fal.ai Sora 2 API Error (500): token 401 expired");
  // A status of 429 alone picks the rate-limit text, whatever the message says.
  const auto statusOnly = std::make_exception_ptr(FalHttpException("HTTP 429 after 3 attempts", 429, true));
  EXPECT_EQ(remapped(statusOnly), "Exception: Rate limit exceeded - please wait before generating more videos");
  // Sora 2's timeout becomes the high-load wording.
  const auto timedOut = std::make_exception_ptr(Exception("Video generation timeout - exceeded maximum wait time (5 minutes)"));
  EXPECT_EQ(remapped(timedOut), "Exception: Video generation timeout - fal.ai may be experiencing high load");
  // With no status, a submit timeout stays a FalHttpException, and errorText shows that type name.
  const auto submitTimedOut = std::make_exception_ptr(FalHttpException("Submit timed out", std::nullopt, false));
  EXPECT_EQ(remapped(submitTimedOut), "FalHttpException: Submit timed out");
  s->dispose();
}

// A listener that leaves while a status request waits for its answer
// aborts that request at once; nothing is polled or downloaded afterwards.
TEST_F(FalVideoTest, AListenerThatLeavesAbortsTheStatusRequestOnTheWire) {
  ASSERT_FALSE(signIn().isEmpty());
  // The second status request is held by the upstream fake and never answered.
  steps = {{"IN_QUEUE", ""}, {"STALL", ""}};
  auto s = makeService<FalSora2Service>(AIServiceType::falSora2);
  StreamCollector stream(s->streamRequest("a fox in the snow", {}));
  // Both status requests reached the proxy, and the second is the one being held.
  ASSERT_TRUE(drive([&] { return statusTimes.size() == 2 && upstream.stalledCount() == 1; }));
  EXPECT_EQ(*inFlight, 1);
  // The listener leaves; the service itself is not cancelled.
  stream.cancel();
  ASSERT_TRUE(waitUntil([&] { return *inFlight == 0; }, 5000)) << "the request still runs";
  upstream.release();
  time.advance(std::chrono::seconds(30));
  pumpEvents();
  // No third status request and no download followed.
  EXPECT_EQ(statusTimes.size(), 2u);
  EXPECT_EQ(media.requestCount(), 0);
}
