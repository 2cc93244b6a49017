// Every model of the catalogue sends the request the app's own service
// builds for it (made by ApiServiceFactory as the application state makes
// it; FLUX Kontext as its edit runner is made), with the largest options
// its picker offers and the largest attachment the app sends it, through
// the real orvel-proxy running with its deployed limits on paid work and
// cost fields. Each request reaches the fake upstream, which answers in the
// provider's own wire format, and the service finishes with that answer.
#include "integration/fal_services/fal_video_fixture.h"
#include "models/media_result_record.h"
#include "services/api/fal/fal_flux_kontext_service.h"
#include "services/api/gpt_image_files.h"
#include "services/api/gpt_image_service.h"
#include "services/attachments/pdf_page_collector.h"
#include "services/catalogue/claude_model_service.h"
#include "services/catalogue/remote_model_config_defaults.h"
#include "services/factory/api_service_factory.h"

#include <QFile>

#include <map>
#include <span>

using namespace orvel;
using namespace orvel::test;

namespace {

const QString kPrompt = QStringLiteral("a lighthouse at dusk");

// `size` bytes that start as a file of the kind says.
QByteArray fileBytes(qint64 size, const QByteArray &head, char fill = 'x') {
  QByteArray data(size, fill);
  data.replace(0, head.size(), head);
  return data;
}
const QByteArray kPngHead("\x89PNG\r\n\x1a\n", 8);
const QByteArray kJpegHead("\xFF\xD8\xFF\xE0", 4);

// A stored model id with the last "/text-to-video" or "/image-to-video"
// taken off: the models of one family share it.
QString familyOf(const QString &modelId) {
  for (const char *mode : {"/text-to-video", "/image-to-video"})
    if (modelId.endsWith(QLatin1String(mode))) return modelId.chopped(qsizetype(qstrlen(mode)));
  return modelId;
}

// Every model a user can end up with for a type: the built-in one, the
// catalogue's models of its provider (of its family where several types
// share the provider key) and, for Claude, the built-in fall-backs.
QStringList modelsOf(AIServiceType type) {
  QStringList ids{AIService::builtInModelIdOf(type)};
  const QString provider = AIService::providerKeyOf(type);
  const QString family = familyOf(ids.first());
  const QMap<QString, QString> catalogue = RemoteModelConfigDefaults::values();
  for (const QString &list : catalogue) {
    for (const Json &model : Json::parse(list.toStdString())) {
      const QString id = QString::fromStdString(model["id"].get<std::string>());
      if (QString::fromStdString(model["provider"].get<std::string>()).compare(provider, Qt::CaseInsensitive) != 0) continue;
      if (provider == QLatin1String("fal") && id != family && !id.startsWith(family + QLatin1Char('/'))) continue;
      if (!ids.contains(id)) ids << id;
    }
  }
  if (type == AIServiceType::claude)
    for (const ClaudeModel &m : ClaudeModelService::fallbackModels())
      if (!ids.contains(m.id)) ids << m.id;
  return ids;
}

// The largest document the attachment flow hands a chat model that reads
// images: rendered pages kept by the app's own collector up to its total.
MessageAttachment largestPdf() {
  PdfPageCollector pages(PdfPageCollector::kMaxPages);
  qint64 kept = 0;
  for (int i = 0; i < PdfPageCollector::kMaxPages && kept < PdfPageCollector::kMaxTotalBytes; ++i) {
    const qint64 size = std::min(PdfPageCollector::kMaxPageBytes, PdfPageCollector::kMaxTotalBytes - kept);
    pages.add(fileBytes(size, kJpegHead, char('a' + i)));
    kept += size;
  }
  const PdfPages rendered = *pages.result();
  MessageAttachment a;
  a.fileName = QStringLiteral("report.pdf");
  a.fileType = QStringLiteral("pdf");
  a.fileSize = MessageAttachment::kMaxFileSize;
  a.base64Data = rendered.base64Pages.value(0);
  a.mimeType = QStringLiteral("image/jpeg");
  a.additionalPages = rendered.base64Pages.mid(1);
  return a;
}

// The largest text file's extracted text (what Perplexity, which reads no
// images, gets of an attachment).
MessageAttachment largestText() {
  MessageAttachment a;
  a.fileName = QStringLiteral("notes.txt");
  a.fileType = QStringLiteral("txt");
  a.mimeType = QStringLiteral("text/plain");
  a.textContent = QString(MessageAttachment::kMaxTextContentLength, QLatin1Char('t'));
  return a;
}

ChatMessage userMessage(MessageAttachment attachment) {
  ChatMessage m;
  m.type = MessageType::user;
  m.content = kPrompt;
  m.attachment = std::move(attachment);
  return m;
}

// Two pictures of the largest size an attachment may have, as a
// conversation holds them: the newest is the start frame, the one before
// it the end frame where a model takes one.
QList<ChatMessage> twoLargestImages() {
  const qint64 size = MessageAttachment::kMaxFileSize;
  return {imageMessage(QStringLiteral("older.png"), QString::fromLatin1(fileBytes(size, kPngHead, 'o').toBase64())),
          imageMessage(QStringLiteral("newer.png"), QString::fromLatin1(fileBytes(size, kPngHead, 'n').toBase64()))};
}

// A failure's text for the trace.
std::string texts(const QStringList &list) { return list.join(QStringLiteral(" | ")).left(2000).toStdString(); }

class AppRequestsTest : public FalVideoTest {
protected:
  // The proxy runs with every default, the per-minute limits on paid work
  // included.
  AppRequestsTest() { deployedPaidLimits = true; }

  void SetUp() override {
    FalVideoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    upstream.setHandler([this](const FakeHttpRequest &r) { return provider(r); });
    for (const char *path : {"/files/out.png", "/files/edit.jpg"}) {
      const QByteArray bytes = QByteArray(path).endsWith(".png") ? fileBytes(8192, kPngHead) : fileBytes(8192, kJpegHead);
      media.route("GET", path, FakeHttpResponse(200, bytes));
      media.route("HEAD", path, FakeHttpResponse(200, bytes));
    }
  }

  void TearDown() override {
    for (auto &k : kontexts) k->dispose();
    FalVideoTest::TearDown();
  }

  // Signs in a new anonymous user: a new store, so that the session of the
  // one before is not restored.
  void newUser() {
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    ASSERT_FALSE(signIn().isEmpty());
    ASSERT_TRUE(auth->currentUser());
    const QString uid = auth->currentUser()->uid;
    ASSERT_FALSE(users.contains(uid)) << "the user of an earlier model came back";
    users << uid;
  }

  // The service the application state makes for the record, with the
  // model a pick in the model list stores.
  std::shared_ptr<ApiServiceBase> made(AIServiceType type, const QString &model) {
    auto record = serviceRecord(type);
    record->setPreferredModelId(model);
    return made(record);
  }
  std::shared_ptr<ApiServiceBase> made(std::shared_ptr<AIService> record) {
    ServiceFactoryContext c;
    c.fal = context();
    c.fal.documentsDirectory = documents.path();
    c.proxy = proxyConfig;
    auto s = ApiServiceFactory::createService(std::move(record), nullptr, nullptr, c);
    services.push_back(s);
    return s;
  }

  // Every provider as its server answers; fal's queue by submit, status and result.
  FakeHttpResponse provider(const FakeHttpRequest &r) {
    using namespace wire;
    const QByteArray &path = r.path;
    const bool streamed = r.body.contains(R"("stream":true)");
    if (path == "/anthropic/v1/messages")
      return streamed ? FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("ok") + claudeStop())
                      : FakeHttpResponse::json(R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})");
    if (path == "/openai/v1/chat/completions" || path == "/perplexity/chat/completions")
      return streamed ? FakeHttpResponse::eventStream().write(chatCompletionChunk("ok") + chatCompletionsDone())
                      : FakeHttpResponse::json(R"({"choices":[{"index":0,"message":{"role":"assistant","content":"ok"}}]})");
    if (path.startsWith("/gemini/") && path.endsWith(":streamGenerateContent"))
      return FakeHttpResponse::eventStream().write(geminiChunk("ok"));
    if (path.startsWith("/gemini/") && path.endsWith(":generateContent"))
      return FakeHttpResponse::json(
          R"({"candidates":[{"content":{"parts":[{"text":"ok"}],"role":"model"},"finishReason":"STOP"}]})");
    if (path == "/openai/v1/images/generations" || path == "/openai/v1/images/edits")
      return FakeHttpResponse::json("{\"created\":1,\"data\":[{\"b64_json\":\"" + fileBytes(8192, kPngHead).toBase64() + "\"}]}");
    if (r.method == "POST" && path.startsWith("/fal/")) {
      const QByteArray id = QByteArray("5b0c4b7e-0d1a-4c2e-9f3a-") + QByteArray::number(100000000000LL + jobs.size());
      // As many images as were asked for (a Kontext edit asks for up to
      // four, as JPEG; its body is small, unlike a video's with frames).
      Job &job = jobs[id];
      job.jpeg = path.contains("kontext");
      if (job.jpeg) job.images = Json::parse(r.body.toStdString()).value("num_images", 1);
      return FakeHttpResponse::json("{\"request_id\":\"" + id + "\",\"status\":\"IN_QUEUE\",\"queue_position\":0}");
    }
    if (r.method == "GET" && path.startsWith("/fal/") && path.contains("/requests/")) {
      if (path.endsWith("/status")) return FakeHttpResponse::json(R"({"status":"COMPLETED"})");
      const auto job = jobs.find(path.mid(path.lastIndexOf('/') + 1));
      if (job == jobs.end()) return FakeHttpResponse::json(R"({"detail":"Request not found"})", 404);
      QByteArray images;
      const QByteArray image = media.url(QStringLiteral("/files/out.png")).toEncoded();
      const QByteArray edit = media.url(QStringLiteral("/files/edit.jpg")).toEncoded();
      for (int i = 0; i < job->second.images; ++i)
        images += QByteArray(i ? "," : "") + "{\"url\":\"" + (job->second.jpeg ? edit : image) + "\"}";
      return FakeHttpResponse::json("{\"video\":{\"url\":\"" + videoUrl().toUtf8() + "\"},\"images\":[" + images + "]}");
    }
    return FakeHttpResponse::json(R"({"error":{"message":"no such route"}})", 404);
  }

  // The upstream requests at paths that start with prefix, since index `from`.
  QList<FakeHttpRequest> upstreamAt(const QByteArray &prefix, int from = 0) const {
    QList<FakeHttpRequest> out;
    for (int i = from; i < upstream.requestCount(); ++i)
      if (upstream.requests()[i].path.startsWith(prefix) && upstream.requests()[i].method == "POST")
        out << upstream.requests()[i];
    return out;
  }

  // A stream of a media service to its end, on virtual time.
  std::unique_ptr<StreamCollector> run(const Stream<QString> &stream) {
    auto c = std::make_unique<StreamCollector>(stream);
    EXPECT_TRUE(drive([&] { return c->done(); }, 180000)) << "the stream did not end";
    return c;
  }

  struct Job {
    int images = 1;
    bool jpeg = false;
  };
  std::map<QByteArray, Job> jobs;
  std::vector<std::shared_ptr<FalFluxKontextService>> kontexts;
  QStringList users;
};

constexpr AIServiceType kChatTypes[] = {AIServiceType::chatGPT, AIServiceType::claude, AIServiceType::gemini,
                                        AIServiceType::perplexity};
constexpr AIServiceType kVideoTypes[] = {
    AIServiceType::falSora2,       AIServiceType::falVeo3,           AIServiceType::falSeedance,
    AIServiceType::falWan26,       AIServiceType::falKling3,         AIServiceType::falHailuo02Ttv,
    AIServiceType::falHailuo02Itv, AIServiceType::falHailuo02ProTtv, AIServiceType::falHailuo02ProItv};
constexpr AIServiceType kImageTypes[] = {AIServiceType::gptImage1, AIServiceType::gptImage1Mini, AIServiceType::falNanoBanana};

} // namespace

// The tables here send more within seconds than one user's share of the
// per-minute limits (30 chats, 12 image calls, 12 fal submits), so every
// model gets a new anonymous user; a model's own requests stay with one
// user, and the last test sends one user's largest burst.

// A model added to the catalogue has its requests sent here too.
TEST(AppRequestsCatalogue, EveryModelOfThePickerIsSentBelow) {
  QList<AIServiceType> sent;
  for (const auto &types : {std::span<const AIServiceType>(kChatTypes), std::span<const AIServiceType>(kVideoTypes),
                            std::span<const AIServiceType>(kImageTypes)})
    sent.append(QList<AIServiceType>(types.begin(), types.end()));
  for (const AIService &s : AIService::getAllServices()) EXPECT_TRUE(sent.contains(s.type())) << s.name().toStdString();
}

TEST_F(AppRequestsTest, EveryChatModelStreamsItsLargestAttachmentAndAnswersOnce) {
  const MessageAttachment pdf = largestPdf();
  for (AIServiceType type : kChatTypes) {
    for (const QString &model : modelsOf(type)) {
      SCOPED_TRACE(model.toStdString());
      ASSERT_NO_FATAL_FAILURE(newUser());
      auto s = made(type, model);
      ASSERT_EQ(s->effectiveModel(), model);
      const MessageAttachment attachment = type == AIServiceType::perplexity ? largestText() : pdf;
      const int before = upstream.requestCount();

      StreamCollector streamed(s->streamResponse(kPrompt, {userMessage(attachment)}, /*isRetry=*/false));
      ASSERT_TRUE(streamed.waitDone(120000)) << "the stream did not end";
      EXPECT_EQ(streamed.errors(), QStringList{}) << texts(streamed.errors());
      EXPECT_EQ(streamed.text(), QStringLiteral("ok"));
      // A one-shot (a conversation's title) asks with text alone.
      auto once = settle(s->sendMessage(kPrompt, {}), 60000);
      ASSERT_TRUE(once->done);
      EXPECT_FALSE(once->error) << errorText(once->error).toStdString();
      if (once->value) EXPECT_EQ(once->value->content, QStringLiteral("ok"));

      ASSERT_EQ(upstream.requestCount(), before + 2) << "each request reaches the provider once";
      const FakeHttpRequest &first = upstream.requests()[before];
      EXPECT_TRUE(first.body.contains(model.toUtf8()) || first.path.contains(model.toUtf8()));
      const qsizetype carried =
          type == AIServiceType::perplexity ? MessageAttachment::kMaxTextContentLength : PdfPageCollector::kMaxTotalBytes * 4 / 3;
      EXPECT_GT(first.body.size(), carried) << "the whole attachment reaches the provider";
    }
  }
}

TEST_F(AppRequestsTest, EveryVideoModelAsksForItsLongestLargestVideoWithAndWithoutFrames) {
  const QList<ChatMessage> frames = twoLargestImages();
  for (AIServiceType type : kVideoTypes) {
    for (const QString &model : modelsOf(type)) {
      SCOPED_TRACE(model.toStdString());
      ASSERT_NO_FATAL_FAILURE(newUser());
      auto record = serviceRecord(type);
      record->setPreferredModelId(model);
      // The last of each picker list: the longest duration, 1080p, audio on.
      record->setVideoDuration(record->getValidDurationOptions().last());
      record->setVideoResolution(QStringLiteral("1080p"));
      record->setVideoAspectRatio(QStringLiteral("16:9"));
      record->setVideoAudio(true);
      auto s = made(record);
      // An image-to-video model needs its start frame; the others go both ways.
      const bool framesOnly = type == AIServiceType::falHailuo02Itv || type == AIServiceType::falHailuo02ProItv;
      for (const bool withFrames : {false, true}) {
        if (framesOnly && !withFrames) continue;
        SCOPED_TRACE(withFrames ? "with the conversation's two images" : "from text");
        const int before = upstream.requestCount();
        auto reply = run(s->streamResponse(kPrompt, withFrames ? frames : QList<ChatMessage>{}, /*isRetry=*/false));
        EXPECT_EQ(reply->errors(), QStringList{}) << texts(reply->errors());
        const auto found = MediaResultRecord::find(reply->text());
        ASSERT_TRUE(found) << texts(reply->pieces());
        EXPECT_EQ(found->record["url"], videoUrl().toStdString());
        EXPECT_TRUE(QFile::exists(QString::fromStdString(found->record["path"].get<std::string>())));

        const QList<FakeHttpRequest> submitted = upstreamAt("/fal/", before);
        ASSERT_EQ(submitted.size(), 1) << "one paid submission";
        EXPECT_TRUE(submitted.first().body.contains(R"("duration":)")) << submitted.first().body.left(400).toStdString();
        if (withFrames && type != AIServiceType::falHailuo02Ttv)
          EXPECT_GT(submitted.first().body.size(), MessageAttachment::kMaxFileSize * 4 / 3) << "the start frame travels whole";
      }
    }
  }
}

TEST_F(AppRequestsTest, EveryImageModelGeneratesAndEditsItsLargestSource) {
  for (AIServiceType type : {AIServiceType::gptImage1, AIServiceType::gptImage1Mini}) {
    for (const QString &model : modelsOf(type)) {
      SCOPED_TRACE(model.toStdString());
      ASSERT_NO_FATAL_FAILURE(newUser());
      auto s = std::dynamic_pointer_cast<GptImageService>(made(type, model));
      ASSERT_TRUE(s);
      const int before = upstream.requestCount();
      StreamCollector generated(s->streamResponse(kPrompt, {}, /*isRetry=*/false));
      ASSERT_TRUE(generated.waitDone(120000));
      EXPECT_EQ(generated.errors(), QStringList{}) << texts(generated.errors());
      EXPECT_TRUE(MediaResultRecord::find(generated.text())) << texts(generated.pieces());

      // The largest source the edit reads.
      const QString source = documents.path() + "/source.png";
      QFile f(source);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(fileBytes(GptImageFiles::kMaxBytes, kPngHead));
      f.close();
      auto edited = settle(s->editImage(source, QStringLiteral("make the sky purple"), s->service()), 120000);
      ASSERT_TRUE(edited->done);
      EXPECT_FALSE(edited->error) << errorText(edited->error).toStdString();
      ASSERT_EQ(upstreamAt("/openai/v1/images/", before).size(), 2);
      EXPECT_GT(upstream.lastRequest().body.size(), GptImageFiles::kMaxBytes);
    }
  }

  // Nano Banana: a new image, then an edit of it.
  for (const QString &model : modelsOf(AIServiceType::falNanoBanana)) {
    SCOPED_TRACE(model.toStdString());
    ASSERT_NO_FATAL_FAILURE(newUser());
    auto s = made(AIServiceType::falNanoBanana, model);
    const int before = upstream.requestCount();
    auto generated = run(s->streamResponse(kPrompt, {}, /*isRetry=*/false));
    EXPECT_EQ(generated->errors(), QStringList{}) << texts(generated->errors());
    ASSERT_TRUE(MediaResultRecord::find(generated->text())) << texts(generated->pieces());

    ChatMessage prior;
    prior.type = MessageType::ai;
    prior.content = generated->text();
    prior.isImageMessage = true;
    prior.mediaUrl = media.url(QStringLiteral("/files/out.png")).toString();
    auto edited = run(s->streamResponse(QStringLiteral("make the sky purple"), {prior}, /*isRetry=*/false));
    EXPECT_EQ(edited->errors(), QStringList{}) << texts(edited->errors());
    EXPECT_TRUE(MediaResultRecord::find(edited->text())) << texts(edited->pieces());
    const QList<FakeHttpRequest> submitted = upstreamAt("/fal/", before);
    ASSERT_EQ(submitted.size(), 2);
    EXPECT_EQ(submitted.last().path, "/fal/fal-ai/gemini-25-flash-image/edit");
  }

  // FLUX Kontext, made as the application state makes its edit runner: the
  // most images and the strongest guidance its picker offers.
  {
    ASSERT_NO_FATAL_FAILURE(newUser());
    FalMediaServiceContext c = context();
    c.documentsDirectory = documents.path();
    auto kontext = FalFluxKontextService::create(c);
    kontext->setProxyConfig(proxyConfig);
    kontexts.push_back(kontext);
    AIService record = *serviceRecord(AIServiceType::falNanoBanana);
    // The most a stored record holds: 4 images, guidance 10.
    record.setKontextNumImages(4);
    record.setKontextGuidanceScale(10.0);
    const int before = upstream.requestCount();
    auto edited =
        probe(kontext->editImage(media.url(QStringLiteral("/files/out.png")).toString(), QStringLiteral("make it blue"), record,
                                 record.getEffectiveKontextGuidanceScale(), record.getEffectiveKontextNumImages()));
    ASSERT_TRUE(drive([&] { return edited->done; }, 120000));
    EXPECT_FALSE(edited->error) << errorText(edited->error).toStdString();
    if (edited->value) EXPECT_EQ(edited->value->size(), 4);
    const QList<FakeHttpRequest> submitted = upstreamAt("/fal/", before);
    ASSERT_EQ(submitted.size(), 1);
    EXPECT_EQ(Json::parse(submitted.first().body.toStdString())["num_images"], 4);
  }
}

// After an image the app asks for the rest of the variants one by one (up
// to four images in all), all as one user.
TEST_F(AppRequestsTest, OneUsersImageWithItsVariantsPasses) {
  for (AIServiceType type : kImageTypes) {
    SCOPED_TRACE(aiServiceTypeToText(type).toStdString());
    ASSERT_NO_FATAL_FAILURE(newUser());
    auto s = made(type, AIService::builtInModelIdOf(type));
    // The fal service's waits run on virtual time; GPT Image has none.
    const bool fal = type == AIServiceType::falNanoBanana;
    const int before = upstream.requestCount();
    StreamCollector first(s->streamResponse(kPrompt, {}, /*isRetry=*/false));
    ASSERT_TRUE(fal ? drive([&] { return first.done(); }, 120000) : first.waitDone(120000));
    EXPECT_EQ(first.errors(), QStringList{}) << texts(first.errors());
    for (int variant = 2; variant <= 4; ++variant) {
      SCOPED_TRACE(variant);
      auto answer = probe(s->sendMessage(kPrompt, {}));
      ASSERT_TRUE(fal ? drive([&] { return answer->done; }, 120000) : waitUntil([&] { return answer->done; }, 120000));
      EXPECT_FALSE(answer->error) << errorText(answer->error).toStdString();
    }
    EXPECT_EQ(upstreamAt(type == AIServiceType::falNanoBanana ? "/fal/" : "/openai/v1/images/", before).size(), 4);
  }
}
