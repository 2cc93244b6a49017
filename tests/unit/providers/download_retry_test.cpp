// The Retry download of a reply whose download failed, against a loopback
// HTTPS media host: the state fetches the stored address again through the
// model's own media service and never submits a new generation.
#include "app_state_fixture.h"

#include "models/media_folders.h"
#include "providers/download_retry.h"
#include "services/api/fal/fal_service_wrapper.h"
#include "services/api/fal/fal_sora2_service.h"
#include "support/fake_http_server.h"
#include "support/in_flight_counting_client.h"
#include "support/test_certificate.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <limits>

using namespace orvel;
using namespace orvel::test;

namespace {

// An MP4 the file check accepts.
QByteArray videoBytes() {
  // The first twelve bytes become an MP4 ftyp header and the rest stays filler; the length stays
  // 150 000, since replace swaps 12 bytes for 12.
  QByteArray data(150'000, '\x11');
  data.replace(0, 12,
               QByteArray("\x00\x00\x00\x18"
                          "ftypisom",
                          12));
  return data;
}

class DownloadRetryTest : public AppStateTest {
protected:
  void SetUp() override {
    AppStateTest::SetUp();
    // Only /files/output.mp4 is served and each request to it counts; while hostDown holds it
    // answers 503, so a retry then fails on the wire, not on the address.
    media.setHandler([this](const FakeHttpRequest &r) {
      if (r.path != "/files/output.mp4") return FakeHttpResponse(404);
      ++mediaRequests;
      if (hostDown) return FakeHttpResponse(503);
      return FakeHttpResponse(200, videoBytes());
    });
  }

  AppState::Dependencies dependencies() override {
    AppState::Dependencies deps = AppStateTest::dependencies();
    FalMediaServiceContext context;
    // Each client the fal media service creates is wrapped to count its requests in flight in the
    // shared inFlight, which retried() reads to tell when the wire is quiet.
    context.clientFactory = [count = inFlight](const HttpClient::Options &o) -> std::shared_ptr<HttpClient> {
      return std::make_shared<InFlightCountingClient>(HttpClient::create(o), count);
    };
    context.timers = &time.timers();
    context.documentsDirectory = documents.path();
    context.mediaHosts = {QStringLiteral("127.0.0.1")};
    // Only Sora 2 records get the real fal service, pointed at the loopback host, the test's
    // timers and the temporary documents folder; every other model comes from the fixture's
    // factory.
    deps.createService = [this, context](std::shared_ptr<AIService> record) -> std::shared_ptr<ApiServiceBase> {
      if (record->type() != AIServiceType::falSora2) return factory.function()(record);
      return std::make_shared<FalServiceWrapper>(std::make_shared<FalSora2Service>(record, context), context);
    };
    deps.mediaFolders = media_folders::foldersIn({documents.path()});
    deps.mediaUrlCheck = [](const QString &url) {
      try {
        validateFalDownloadUrl(url, {QStringLiteral("127.0.0.1")});
        return true;
      } catch (...) {
        return false;
      }
    };
    return deps;
  }

  // A retry to its end: virtual time jumps to the next timer (the
  // download's back-off) only while nothing is on the wire.
  std::optional<bool> retried() {
    // One step may jump any delay, but virtual time holds while a request is in flight or a
    // connection is open; real time is capped at 60 s. Gives nullopt when the retry did not finish
    // or threw.
    auto p = probe(state->retryDownload());
    EXPECT_TRUE(driveVirtualTime(time, [&p] { return p->done; },
                                 {.longestStep = std::numeric_limits<qint64>::max(),
                                  .realMs = 60000,
                                  .busy = [this] { return *inFlight > 0 || media.openConnectionCount() > 0; },
                                  .quietRounds = 3}));
    if (!p->done || p->error) return std::nullopt;
    return *p->value;
  }

  QString outputUrl() const { return media.url(QStringLiteral("/files/output.mp4")).toString(); }
  static QString failedText(const QString &url) {
    // A Sora 2 reply whose download failed, ending in the address in parentheses, the form
    // failedDownloadUrl takes the address from.
    return QStringLiteral("Generating video with Sora 2…\n\nPrompt: \"a cat\"\n\nError: Exception: Video download failed: "
                          "Download failed: ClientException: Host not found (%1)")
        .arg(url);
  }

  // A conversation that ends with a video reply whose download failed.
  void openFailedReply(const QString &url) {
    // Storing the selection before start makes the state begin on Sora 2; the failed reply carries
    // a Sora 2 record so the retry goes through that model's media service.
    store->put(keys::kSelectedServiceName, nameOf(AIServiceType::falSora2));
    start();
    run(state->startNewConversation());
    run(state->addMessage(message(QStringLiteral("a cat"), MessageType::user)));
    ChatMessage failed = message(failedText(url), MessageType::ai);
    failed.aiService = *makeRecord(AIServiceType::falSora2);
    run(state->addMessage(failed));
  }

  TrustTestCertificate trust;
  FakeHttpServer media{FakeHttpServer::Mode::Https};
  QTemporaryDir documents;
  std::shared_ptr<int> inFlight = std::make_shared<int>(0);
  // Starts down, so the first retry fails.
  bool hostDown = true;
  int mediaRequests = 0;
};

TEST(DownloadRetryAddress, OnlyAFailedDownloadLineWithItsAddressNamesOne) {
  const struct {
    MessageType type;
    QString content;
    std::optional<QString> url;
  } cases[] = {
      {MessageType::ai,
       QStringLiteral("Generating…\n\nError: Exception: Video download failed: Download failed: x (https://h.test/o.mp4)"),
       QStringLiteral("https://h.test/o.mp4")},
      {MessageType::ai, QStringLiteral("Generating…\n\nError: Image download failed: Download failed: x (https://h.test/o.png)"),
       QStringLiteral("https://h.test/o.png")},
      {MessageType::ai,
       QStringLiteral("…\n\nError: Video download failed: Download failed: FalDownloadException: Server returned 503 "
                      "(URL: https://h.test/o.mp4)"),
       QStringLiteral("https://h.test/o.mp4")},
      // No address: nothing to fetch again.
      {MessageType::ai, QStringLiteral("Generating…\n\nError: Exception: Video download failed: the file is too small"),
       std::nullopt},
      // A question that quotes such a line is no failed reply.
      {MessageType::user, QStringLiteral("why?\n\nError: Video download failed: x (https://h.test/o.mp4)"), std::nullopt},
      // The failure is not the reply's last line: something came after it.
      {MessageType::ai, QStringLiteral("\n\nError: Video download failed: x (https://h.test/o.mp4)\n\nmore"), std::nullopt},
      {MessageType::ai, QStringLiteral("Error: the model is busy (https://h.test/o.mp4)"), std::nullopt},
  };
  // Only an ai message whose last paragraph is a failed download line ending in an address in
  // parentheses names one; a user message, a paragraph after it, or another error gives none.
  for (const auto &c : cases) {
    ChatMessage m = message(c.content, c.type);
    EXPECT_EQ(DownloadRetry::failedDownloadUrl(m), c.url) << c.content.toStdString();
  }
}

TEST_F(DownloadRetryTest, AFailedRetryKeepsTheReplyAndTheNextStoresTheMediaReply) {
  openFailedReply(outputUrl());
  ASSERT_TRUE(state->canRetryDownload());
  const QString failed = state->currentMessages().back().content;

  // With the host down the retry ends false after asking the host at least once, and the reply is
  // left as it was.
  EXPECT_EQ(retried(), false);
  EXPECT_GE(mediaRequests, 1);
  EXPECT_EQ(state->currentMessages().back().content, failed);
  EXPECT_TRUE(state->canRetryDownload()) << "the retry stays offered after a failure";

  hostDown = false;
  EXPECT_EQ(retried(), true);
  const QList<ChatMessage> messages = state->currentMessages();
  ASSERT_EQ(messages.size(), 2);
  const ChatMessage &reply = messages.back();
  EXPECT_TRUE(reply.isVideoMessage.value_or(false));
  ASSERT_TRUE(reply.videoPath.has_value());
  EXPECT_TRUE(QFileInfo(*reply.videoPath).isFile());
  // The video lands in the fal_sora2_videos folder under the documents path given through
  // mediaFolders.
  EXPECT_EQ(QFileInfo(*reply.videoPath).absolutePath(),
            QDir(documents.filePath(QStringLiteral("fal_sora2_videos"))).absolutePath());
  EXPECT_EQ(reply.mediaUrl, outputUrl());
  // The progress lines stay; the failure line becomes the record.
  EXPECT_TRUE(reply.content.startsWith(
      QStringLiteral("Generating video with Sora 2…\n\nPrompt: \"a cat\"\n\n{\"type\":\"fal-sora2-video\"")));
  EXPECT_FALSE(reply.content.contains(QLatin1String("Error:")));
  EXPECT_FALSE(state->canRetryDownload());

  // The history is saved with the media reply.
  idle();
  const QList<Conversation> stored = storedList(AIServiceType::falSora2);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].messages().back().content, reply.content);
  EXPECT_EQ(stored[0].messages().back().videoPath, reply.videoPath);
}

TEST_F(DownloadRetryTest, AnAddressTheMediaRuleRefusesIsNeverOffered) {
  openFailedReply(QStringLiteral("https://elsewhere.test/files/output.mp4"));
  EXPECT_FALSE(state->canRetryDownload());
  EXPECT_EQ(retried(), false);
  EXPECT_EQ(mediaRequests, 0);
}

} // namespace
