// The edit adapters hand the application state's edits to the real
// services: the edit's outcome comes back unchanged and a stop reaches the
// service's request.
#include "core/errors.h"
#include "models/ai_service.h"
#include "services/api/api_proxy_config.h"
#include "services/api/fal/fal_flux_kontext_service.h"
#include "services/api/fal/fal_url_validation.h"
#include "services/api/fal/media_download_slots.h"
#include "services/api/gpt_image_service.h"
#include "startup/gpt_image_edit_adapter.h"
#include "startup/kontext_edit_adapter.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/virtual_time.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvel;
using namespace orvel::test;

namespace {

AIService model(AIServiceType type) {
  for (const AIService &s : AIService::getAllServices())
    if (s.type() == type) return s;
  return AIService(type, QStringLiteral("Unknown"), QString(), 0u);
}

QString errorText(const std::exception_ptr &error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const Exception &e) {
    return e.textForm();
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

class EditAdaptersTest : public VirtualTimeTest {
protected:
  std::shared_ptr<GptImageService> gptImage() {
    auto s = std::make_shared<GptImageService>(std::make_shared<AIService>(model(AIServiceType::gptImage1)), documents.path());
    s->setProxyConfig(proxy());
    return s;
  }
  // The services reach the fake proxy, as the composition root would point them.
  std::shared_ptr<const ApiProxyConfig> proxy() { return std::make_shared<ApiProxyConfig>(nullptr, server.url().toString()); }
  std::shared_ptr<FalFluxKontextService> kontext() {
    FalMediaServiceContext c;
    c.clientFactory = [](const HttpClient::Options &o) { return HttpClient::create(o); };
    c.timers = &time.timers();
    c.downloadSlots = MediaDownloadSlots::create();
    c.documentsDirectory = documents.path();
    auto s = FalFluxKontextService::create(c);
    s->setProxyConfig(proxy());
    return s;
  }
  QString mediaUrl() const { return QStringLiteral("https://") + falDefaultMediaHosts().front() + QStringLiteral("/a.jpg"); }

  FakeHttpServer server;
  QTemporaryDir documents;
};

TEST_F(EditAdaptersTest, TheGptImageEditComesBackAsTheServiceEndsIt) {
  auto service = gptImage();
  GptImageEditAdapter adapter(service);
  auto missing =
      settle(adapter.editImage(documents.path() + "/none.png", QStringLiteral("make it blue"), model(AIServiceType::gptImage1)));
  ASSERT_TRUE(missing->done);
  EXPECT_FALSE(errorText(missing->error).isEmpty());

  // A stop while the source is read keeps the edit from being sent.
  const QString path = documents.path() + "/source.png";
  ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  auto reply = probe(adapter.editImage(path, QStringLiteral("make it blue"), model(AIServiceType::gptImage1)));
  adapter.cancelGeneration();
  EXPECT_TRUE(service->isGenerationCancelled());
  QFile writer(path);
  ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
  writer.write(QByteArray(4096, 'x'));
  writer.close();
  ASSERT_TRUE(waitUntil([&] { return reply->done; }));
  EXPECT_EQ(errorText(reply->error), "Exception: Generation cancelled by user");
  adapter.dispose();
  pumpEvents();
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(EditAdaptersTest, TheKontextEditIsForwardedAndAStopAbortsItsSubmission) {
  auto service = kontext();
  KontextEditAdapter adapter(service);
  // The service's own check answers an address that is not a media host's.
  auto refused = settle(adapter.editImage(QStringLiteral("http://example.org/a.jpg"), QStringLiteral("make it blue"),
                                          model(AIServiceType::falNanoBanana), std::nullopt, std::nullopt));
  ASSERT_TRUE(refused->done);
  EXPECT_TRUE(errorText(refused->error).contains("Security: URL must use HTTPS")) << errorText(refused->error).toStdString();
  EXPECT_EQ(server.requestCount(), 0);

  server.setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::silent(); });
  auto edit = probe(adapter.editImage(mediaUrl(), QStringLiteral("make it blue"), model(AIServiceType::falNanoBanana), 3.0, 2));
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_TRUE(server.lastRequest().body.contains("\"guidance_scale\":3.0")) << server.lastRequest().body.toStdString();
  EXPECT_TRUE(server.lastRequest().body.contains("\"num_images\":2"));
  adapter.cancelGeneration();
  EXPECT_TRUE(service->isGenerationCancelled());
  ASSERT_TRUE(waitUntil([&] { return edit->done; }));
  ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
  adapter.dispose();
  EXPECT_EQ(server.requestCount(), 1);
}

} // namespace
