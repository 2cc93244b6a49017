// The composition root's application state: built over the one store, the
// shared queue and the services' factory context without touching the
// store, loaded only when the start-up sequence says so, and saved by the
// host's shutdown request.
#include "models/ai_service.h"
#include "models/chat_message.h"
#include "platform/channels/in_process_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/host_channels/app_lifecycle_handler.h"
#include "platform/keychain/in_memory_backend.h"
#include "providers/app_state.h"
#include "services/api/fal/fal_flux_kontext_service.h"
#include "services/api/fal/fal_nano_banana_service.h"
#include "services/api/fal/fal_service_wrapper.h"
#include "services/api/fal/fal_url_validation.h"
#include "services/api/fal/media_download_slots.h"
#include "services/api/gpt_image_service.h"
#include "services/api/openai_service.h"
#include "services/catalogue/claude_model_service.h"
#include "services/catalogue/remote_model_config_service.h"
#include "services/factory/api_service_factory.h"
#include "services/queue/message_queue_handler.h"
#include "services/storage/storage_keys.h"
#include "startup/app_services.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <typeindex>

using namespace orvel;
using namespace orvel::test;

namespace {

using Op = InMemoryBackend::Op;

std::shared_ptr<AIService> record(AIServiceType type) {
  for (const AIService &s : AIService::getAllServices())
    if (s.type() == type) return std::make_shared<AIService>(s);
  return nullptr;
}

class AppStateWiringTest : public VirtualTimeTest {
protected:
  AppServicesConfig config() {
    AppServicesConfig c;
    c.timers = &time.timers();
    c.backend = backend;
    c.firebase = FirebaseOptions::forTesting(QUrl("http://127.0.0.1:9"));
    c.authEmulatorHost = QStringLiteral("127.0.0.1:9");
    c.functionsBaseUrl = QUrl("http://127.0.0.1:9/fn");
    c.documentsDirectory = documents.path();
    return c;
  }
  // Lets the store's and the save's short timers pass until done.
  template <class P> void drive(const P &p) {
    EXPECT_TRUE(driveShortTimers(time, [&p] { return p(); }));
  }
  static ChatMessage hello() {
    ChatMessage m;
    m.content = QStringLiteral("hello");
    m.type = MessageType::user;
    m.timestamp = DateTime::now();
    return m;
  }
  // The state started, with a new ChatGPT conversation written.
  AppState &startedWithANewChat(AppServices &services) {
    AppState &state = services.appState();
    services.startAppState();
    drive([&] { return state.isInitialized(); });
    state.setCurrentService(record(AIServiceType::chatGPT));
    auto started = probe(state.startNewConversation());
    drive([&] { return started->done && !state.saver().isBusy(); });
    return state;
  }
  // The host asks the application to save before the system shuts down.
  static std::optional<MethodResponse> askToSaveForShutdown(AppServices &services) {
    InProcessMessenger messenger;
    AppLifecycleHandler handler(messenger.appEnd(), services.saveHook(), services.timers());
    MethodChannel host(messenger.hostEnd(), AppLifecycleHandler::kChannel);
    std::optional<MethodResponse> answer;
    host.invokeMethod(QStringLiteral("onSystemShutdown"), {}, [&](const MethodResponse &r) { answer = r; });
    waitUntil([&] { return answer.has_value(); });
    return answer;
  }

  QTemporaryDir documents;
  std::shared_ptr<InMemoryBackend> backend = std::make_shared<InMemoryBackend>();
};

TEST_F(AppStateWiringTest, BuildsTheStateOverTheSharedPartsWithoutTouchingTheStore) {
  AppServices services(config());
  AppState &state = services.appState();
  EXPECT_EQ(state.messageQueueHandler(), services.messageQueueHandler());
  EXPECT_FALSE(state.isInitialized());

  const ServiceFactoryContext &context = services.serviceFactoryContext();
  EXPECT_EQ(context.clients, services.httpClients());
  EXPECT_EQ(context.fal.downloadSlots, services.downloadSlots());
  ASSERT_TRUE(context.fal.downloadSlots);
  EXPECT_EQ(context.fal.documentsDirectory, documents.path());
  EXPECT_EQ(context.fal.mediaHosts, falDefaultMediaHosts());
  ASSERT_TRUE(context.fal.clientFactory);
  for (const char *folder : {GptImageService::kImagesFolder, GptImageService::kEditsFolder, FalFluxKontextService::kFolder,
                             FalNanoBananaService::kFolder, "fal_sora2_videos", "fal_hailuo02pro_itv_videos"}) {
    EXPECT_TRUE(services.mediaFolders().contains(documents.path() + '/' + folder)) << folder;
  }
  EXPECT_EQ(backend->calls().size(), 0u); // building reads and writes nothing

  // The start-up sequence loads it, once.
  services.startAppState();
  drive([&] { return state.isInitialized(); });
  EXPECT_TRUE(state.isInitialized());
  const int reads = backend->callCount(Op::Read, storage_keys::kAllConversations);
  EXPECT_GT(reads, 0);
  services.startAppState();
  pumpEvents();
  EXPECT_EQ(backend->callCount(Op::Read, storage_keys::kAllConversations), reads);
}

TEST_F(AppStateWiringTest, TheFactoryContextBuildsEachKindOfService) {
  AppServices services(config());
  struct Case {
    AIServiceType type;
    std::type_index expected;
  };
  const Case cases[] = {
      {AIServiceType::chatGPT, typeid(OpenAIService)},
      {AIServiceType::falSora2, typeid(FalServiceWrapper)},
      {AIServiceType::gptImage1, typeid(GptImageService)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(aiServiceTypeToText(c.type).toStdString());
    auto built = ApiServiceFactory::createService(record(c.type), services.claudeModelService(),
                                                  services.remoteModelConfigService(), services.serviceFactoryContext());
    ASSERT_TRUE(built);
    const ApiServiceBase &object = *built;
    EXPECT_EQ(std::type_index(typeid(object)), c.expected);
    if (auto image = std::dynamic_pointer_cast<GptImageService>(built)) EXPECT_EQ(image->documentsDirectory(), documents.path());
    built->dispose();
  }
}

TEST_F(AppStateWiringTest, TheShutdownRequestSavesAPendingChange) {
  AppServices services(config());
  AppState &state = startedWithANewChat(services);
  auto added = probe(state.addMessage(hello()));
  pumpEvents();
  const auto writes = [&] {
    return backend->callCount(Op::Write, storage_keys::kAllConversations) +
           backend->callCount(Op::Write, storage_keys::kRecentConversations);
  };
  const int writesBefore = writes();
  EXPECT_FALSE(backend->value(storage_keys::kAllConversations).value_or(QString()).contains(QStringLiteral("hello")));

  // The save waits for its debounce; the host's quit request does not.
  const std::optional<MethodResponse> answer = askToSaveForShutdown(services);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, MethodResponse::success({}));
  // Written whole, or (while a whole write still runs) in the record of
  // changes that the next start merges.
  EXPECT_GT(writes(), writesBefore);
  const QString stored = backend->value(storage_keys::kAllConversations).value_or(QString()) +
                         backend->value(storage_keys::kRecentConversations).value_or(QString());
  EXPECT_TRUE(stored.contains(QStringLiteral("hello")));
  drive([&] { return added->done; });
}

TEST_F(AppStateWiringTest, AQuitThatCannotStoreTheChangesSaysSoInTheLogAndLeavesTheRecord) {
  AppServices services(config());
  AppState &state = startedWithANewChat(services);
  const std::optional<QString> before = backend->value(storage_keys::kAllConversations);
  ASSERT_TRUE(before);
  backend->setFailing(Op::Write);
  auto added = probe(state.addMessage(hello()));
  pumpEvents();

  static QStringList logged;
  logged.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { logged << m; });
  const std::optional<MethodResponse> answer = askToSaveForShutdown(services);
  qInstallMessageHandler(previous);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, MethodResponse::success({}));
  const QStringList failed = logged.filter(QStringLiteral("main: macOS shutdown save failed: "));
  ASSERT_EQ(failed.size(), 1) << logged.join('\n').toStdString();
  EXPECT_TRUE(failed[0].contains(QLatin1String("not saved"))) << failed[0].toStdString();
  EXPECT_TRUE(failed[0].contains(QLatin1String("injected write failure"))) << "with the store's reason";
  EXPECT_EQ(backend->value(storage_keys::kAllConversations), before) << "the earlier record stays whole";
  drive([&] { return added->done; });
}

} // namespace

TEST_F(AppStateWiringTest, NewMediaGoToTheAppsDataFolderAndTheDocumentsFolderStaysShown) {
  AppServicesConfig c = config();
  c.documentsDirectory.clear();
  AppServices services(c);
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  const QString documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_NE(data, documentsFolder);
  EXPECT_EQ(services.serviceFactoryContext().fal.documentsDirectory, data) << "not the user's own documents";
  EXPECT_EQ(services.mediaRoots(), (QStringList{data, documentsFolder}));
  for (const QString &root : {data, documentsFolder}) {
    EXPECT_TRUE(services.mediaFolders().contains(root + QStringLiteral("/gptimage_images"))) << root.toStdString();
    EXPECT_TRUE(services.mediaFolders().contains(root + QStringLiteral("/fal_sora2_videos"))) << root.toStdString();
  }
  // Every service saves below the data folder.
  auto image = std::dynamic_pointer_cast<GptImageService>(
      ApiServiceFactory::createService(record(AIServiceType::gptImage1), services.claudeModelService(),
                                       services.remoteModelConfigService(), services.serviceFactoryContext()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->documentsDirectory(), data);
  image->dispose();
}
