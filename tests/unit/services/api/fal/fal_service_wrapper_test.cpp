// The validating wrapper around a scripted media service: a bad file of a
// one-shot result is deleted and fails the request, one of a stream is only
// reported (by file name); images in folders that say "video" stay images;
// the controls reach the inner service.
#include "models/media_result_record.h"
#include "services/api/fal/fal_service_wrapper.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"
#include "unit/services/api/recording_reporting.h"
#include "support/stream_collector.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Replies with a scripted message or stream, as a fal model service would.
class ScriptedMediaService final : public ApiServiceBase {
public:
  using ApiServiceBase::ApiServiceBase;
  // The fixed base URL and 300-second timeout let the control test compare the wrapper's values
  // with the inner service's.
  QString baseUrl() const override { return QStringLiteral("https://proxy.test/proxyFal?action=submit&model=scripted"); }
  std::chrono::milliseconds requestTimeout() const override { return std::chrono::seconds(300); }
  // Reports full progress once before replying, so a handler set on the wrapper can be seen
  // reaching the inner service. The reply is copied out, so the test can change `reply` between
  // requests.
  QCoro::Task<ChatMessage> sendRequest(QString, QList<ChatMessage>, CancelToken) override {
    if (onDownloadProgress) onDownloadProgress(1.0);
    ChatMessage out = reply;
    co_return out;
  }
  // Gives the same single progress report, then streams the scripted pieces in order.
  Stream<QString> streamRequest(QString, QList<ChatMessage>) override {
    if (onDownloadProgress) onDownloadProgress(1.0);
    return Stream<QString>::fromValues(pieces);
  }
  // These only record calls and flags so the control test can check what the wrapper passed down.
  void cancelGeneration() override { cancelled = true; }
  bool isGenerationCancelled() const override { return cancelled; }
  bool paidRequestSent() const override { return paid; }

  ChatMessage reply;
  std::vector<QString> pieces;
  bool cancelled = false;
  bool paid = false;
};

// Copies the catalogue entry of type falNanoBanana into a shared pointer, or returns null when the
// catalogue has no such entry.
std::shared_ptr<AIService> nanoBananaRecord() {
  for (const AIService &s : AIService::getAllServices())
    if (s.type() == AIServiceType::falNanoBanana) return std::make_shared<AIService>(s);
  return nullptr;
}

class FalServiceWrapperTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    // The inner service gets the catalogue record. The wrapper shares that inner service and a
    // context whose client factory makes real HttpClients and whose timers are the fixture's
    // virtual clock.
    inner = std::make_shared<ScriptedMediaService>(nanoBananaRecord());
    FalMediaServiceContext c;
    c.clientFactory = [](const HttpClient::Options &o) { return HttpClient::create(o); };
    c.timers = &time.timers();
    wrapper = std::make_shared<FalServiceWrapper>(inner, c);
  }
  // Disposes the wrapper after every test, so nothing started by one test outlives it.
  void TearDown() override { wrapper->dispose(); }

  // A file of `size` bytes with the magic bytes of `kind` under <documents>/<folder>.
  QString writeFile(const QString &folder, const QString &name, qint64 size, const QByteArray &magic) {
    // Files live under the temporary documents directory, and mkpath creates nested folders such
    // as "my_videos/fal_nano_banana_images".
    const QString dir = QDir(documents.path()).filePath(folder);
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    // The body is filled with 'x' and only its first bytes are overwritten with the magic header,
    // so the header alone marks the type.
    QByteArray data(size, 'x');
    data.replace(0, magic.size(), magic);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
  }
  static QByteArray png() { return QByteArray("\x89PNG\r\n\x1a\n", 8); }
  static QByteArray mp4() {
    return QByteArray("\x00\x00\x00\x18"
                      "ftypisom",
                      12);
  }

  // Serialises a media result record as JSON text; only the path and type vary, and every other
  // field is fixed.
  static QString imageRecord(const QString &path, const QString &type = QStringLiteral("fal-nano-banana-image")) {
    MediaResultRecord r;
    r.type = type;
    r.path = path;
    r.url = QStringLiteral("https://v3.fal.media/files/x.png");
    r.prompt = QStringLiteral("a {curly} cat");
    r.model = QStringLiteral("fal-ai/gemini-25-flash-image");
    r.aspectRatio = QStringLiteral("1:1");
    r.outputFormat = QStringLiteral("png");
    return r.toJsonText();
  }
  // Sets the inner reply to an AI image message whose content is the record and whose imagePath
  // points at the file, the shape of a one-shot image result.
  void replyWithImage(const QString &path) {
    inner->reply = ChatMessage{};
    inner->reply.type = MessageType::ai;
    inner->reply.content = imageRecord(path);
    inner->reply.isImageMessage = true;
    inner->reply.imagePath = path;
  }

  QTemporaryDir documents;
  std::shared_ptr<ScriptedMediaService> inner;
  std::shared_ptr<FalServiceWrapper> wrapper;
};

} // namespace

TEST_F(FalServiceWrapperTest, AOneShotResultWithATruncatedFileIsDeletedAndFails) {
  // A 3 KB PNG is below the 5 KB image minimum, so validation fails.
  const QString path = writeFile("fal_nano_banana_images", "fal_nano_banana_1.png", 3 * 1024, png());
  // An empty ".partial" sibling is created so the test can check that it is removed together with
  // the file.
  QFile(path + ".partial").open(QIODevice::WriteOnly);
  replyWithImage(path);
  auto done = settle(wrapper->sendMessage("draw a cat", {}));
  ASSERT_TRUE(done->error);
  // The path in the error is cut to the bare file name; the temporary directory does not appear.
  EXPECT_EQ(errorText(done->error),
            "FalValidationException: Downloaded file failed validation: Image file too small (3.0 KB). Minimum: 5.0 KB. "
            "File may be truncated or corrupt. (path: fal_nano_banana_1.png)");
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(QFile::exists(path + ".partial"));

  // A file that is gone is named without its folders.
  replyWithImage(QDir(documents.path()).filePath("fal_nano_banana_images/fal_nano_banana_9.png"));
  done = settle(wrapper->sendMessage("draw a cat", {}));
  EXPECT_EQ(errorText(done->error), "FalValidationException: Downloaded file failed validation: File does not exist: "
                                    "fal_nano_banana_9.png (path: fal_nano_banana_9.png)");
}

TEST_F(FalServiceWrapperTest, WhatIsAVideoIsDecidedByTheRecordOrTheExtensionNeverByAFolderName) {
  struct Case {
    const char *name;
    QString folder;
    QString file;
    QByteArray magic;
    qint64 size;
    bool isVideoMessage;
    bool passes;
  };
  // Three cases. A PNG under a folder whose parent says "videos" stays an image and passes. A real
  // MP4 of 200,000 bytes as a video message passes. PNG bytes saved as .mp4 in a video message
  // fail the video check and are deleted.
  for (const Case &c :
       {Case{"image below a folder named video", "my_videos/fal_nano_banana_images", "fal_nano_banana_2.png", png(), 6000, false,
             true},
        Case{"video message", "fal_sora2_videos", "fal_sora2_1.mp4", mp4(), 200'000, true, true},
        Case{"image file passed off as a video", "fal_sora2_videos", "fal_sora2_2.mp4", png(), 200'000, true, false}}) {
    SCOPED_TRACE(c.name);
    const QString path = writeFile(c.folder, c.file, c.size, c.magic);
    replyWithImage(path);
    // Clearing the image fields leaves only isVideoMessage and videoPath to say what the result
    // is.
    if (c.isVideoMessage) {
      inner->reply.isImageMessage.reset();
      inner->reply.imagePath.reset();
      inner->reply.isVideoMessage = true;
      inner->reply.videoPath = path;
    }
    auto done = settle(wrapper->sendMessage("go", {}));
    ASSERT_TRUE(done->done);
    EXPECT_EQ(!done->error, c.passes) << errorText(done->error).toStdString();
    // The file survives exactly when validation passes, because a failed one-shot result deletes
    // it.
    EXPECT_EQ(QFile::exists(path), c.passes);
  }
  // isVideoPath goes by the extension, in any case (".MOV"), never by "video" in a folder or file
  // name. A last segment with no extension is not a video.
  EXPECT_TRUE(FalServiceWrapper::isVideoPath("/Users/x/clip.MOV"));
  EXPECT_TRUE(FalServiceWrapper::isVideoPath("/x/y.webm"));
  EXPECT_FALSE(FalServiceWrapper::isVideoPath("/x/video_frame.png"));
  EXPECT_FALSE(FalServiceWrapper::isVideoPath("/home/video/fal_sora2_videos/partial"));
}

TEST_F(FalServiceWrapperTest, AStreamedResultWithABadFileIsOnlyReportedByFileName) {
  // The same 3 KB PNG that fails the one-shot check is used here, but a stream neither errors nor
  // deletes.
  const QString path = writeFile("fal_nano_banana_images", "fal_nano_banana_3.png", 3 * 1024, png());
  struct Case {
    const char *name;
    bool reporting;
    bool errorLine;
    int messages;
  };
  // With reporting off, nothing is recorded. When the last piece is an error line, there is no
  // record to find, so nothing is validated or reported.
  for (const Case c : {Case{"reporting on", true, false, 1}, Case{"reporting off", false, false, 0},
                       Case{"an error line has no record", true, true, 0}}) {
    SCOPED_TRACE(c.name);
    auto reporting = std::make_shared<RecordingReporting>(c.reporting);
    // A recording reporter is installed on the wrapper only for the scope of this case, with
    // reporting on or off as the case says.
    ReportingScope scope(*wrapper, reporting);
    // The pieces are a status line, an empty piece, the prompt line, and then either the record
    // JSON or an error line. Only the last piece can carry the path to check.
    inner->pieces = {"Generating image...", "", "\n\nPrompt: \"a {curly} cat\"",
                     c.errorLine ? QStringLiteral("\n\nError: Exception: Request not found - invalid request ID")
                                 : "\n\n" + imageRecord(path)};
    StreamCollector collector(wrapper->streamResponse("a {curly} cat", {}, false));
    ASSERT_TRUE(collector.waitDone());
    EXPECT_TRUE(collector.errors().isEmpty());
    // The collected chunks must equal the scripted ones one for one; validation only observes the
    // stream.
    EXPECT_EQ(collector.pieces(), QStringList(inner->pieces.begin(), inner->pieces.end())) << "chunks pass unchanged";
    EXPECT_TRUE(QFile::exists(path));
    ASSERT_EQ(static_cast<int>(reporting->messages.size()), c.messages);
    if (c.messages) {
      const auto &m = reporting->messages.front();
      EXPECT_EQ(m.error, "FAL post-stream validation failed");
      EXPECT_EQ(m.options.level, ReportLevel::warning);
      EXPECT_EQ(m.options.contextName, "validation");
      // The report context holds the validator's error text, the bare file name, isVideo false and
      // the inner service's name.
      EXPECT_EQ(m.options.context,
                Json::parse(R"({"error":"Image file too small (3.0 KB). Minimum: 5.0 KB. File may be truncated or corrupt.",)"
                            R"("path":"fal_nano_banana_3.png","isVideo":false,"service":")" +
                            inner->service().name().toStdString() + R"("})"));
    }
  }
}

TEST_F(FalServiceWrapperTest, ControlsAndSettingsReachTheInnerService) {
  std::vector<double> progress;
  // The handler is set on the wrapper before either request, and each request's single report
  // should arrive once.
  wrapper->onDownloadProgress = [&](double f) { progress.push_back(f); };
  const QString path = writeFile("fal_nano_banana_images", "fal_nano_banana_4.png", 6000, png());
  replyWithImage(path);
  ASSERT_TRUE(settle(wrapper->sendMessage("x", {}))->value);
  StreamCollector collector(wrapper->streamResponse("x", {}, false));
  ASSERT_TRUE(collector.waitDone());
  EXPECT_EQ(progress, (std::vector<double>{1.0, 1.0})) << "handed down for the one-shot and the streamed request";

  // The base URL, timeout and service record are all read through from the inner service.
  EXPECT_EQ(wrapper->baseUrl(), inner->baseUrl());
  EXPECT_EQ(wrapper->requestTimeout(), std::chrono::seconds(300));
  EXPECT_EQ(&wrapper->service(), &inner->service());
  const QString before = wrapper->requestId(), innerBefore = inner->requestId();
  // A refresh gives the wrapper and the inner service new request ids, and afterwards the two ids
  // differ from each other.
  wrapper->refreshForNewSend();
  EXPECT_NE(wrapper->requestId(), before);
  EXPECT_NE(inner->requestId(), innerBefore);
  EXPECT_NE(wrapper->requestId(), inner->requestId());

  EXPECT_FALSE(wrapper->paidRequestSent());
  // The paid flag is changed on the inner service after the first read, so the wrapper must ask
  // the inner service again rather than keep the earlier answer.
  inner->paid = true;
  EXPECT_TRUE(wrapper->paidRequestSent()) << "the queue asks the wrapper whether a paid job left";
  // Cancelling through the wrapper sets the inner flag and also closes the inner base client,
  // which isCancelled reports.
  wrapper->cancelGeneration();
  EXPECT_TRUE(inner->cancelled);
  EXPECT_TRUE(wrapper->isGenerationCancelled());
  EXPECT_TRUE(inner->isCancelled()) << "the inner base client is closed too";
}
