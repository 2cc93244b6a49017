// The whole road of a message: the application state as the composition
// root builds it, its shared message queue, the real orvel-proxy, a
// loopback fake of the upstream, and the conversation saved to the real
// keyring daemon and read back from it.
#include "core/errors.h"
#include "support/e2e/e2e_fixture.h"
#include "models/conversations_record.h"
#include "orvel_build_settings.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "platform/keychain/secret_service_backend.h"
#include "providers/app_state.h"
#include "services/queue/message_queue_handler.h"
#include "services/storage/storage_keys.h"
#include "startup/app_services.h"

#include <QTemporaryDir>

using namespace orvel;
using namespace orvel::test;

namespace {

// A separate keyring service name with a test suffix keeps these entries apart from the
// application's own.
const QString kKeyringService = QString::fromUtf8(build::kKeyringService) + QStringLiteral(".e2e-state-tests");

class StateThroughProxyTest : public EndToEndTest {
protected:
  // Clears every entry under the test service before the test starts. If that call fails or never
  // answers, the test is skipped, not failed, and then the application's store is opened.
  void SetUp() override {
    EndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!call(std::make_shared<SecretServiceBackend>(kKeyringService)->removeAll()))
      ORVEL_SKIP_WITHOUT_COMPONENT() << "no usable Secret Service (run under tests/support/with-keyring.sh)";
    keyring = newStore();
  }
  void TearDown() override {
    // Entries are removed only when SetUp got far enough to open the store.
    if (keyring) call(keyring->removeAll());
    EndToEndTest::TearDown();
  }

  // A keyring call on real time; false when it failed or never answered.
  template <class T> bool call(QCoro::Task<T> task) {
    // Waits on real time for up to 60 s, because the keyring daemon does not follow the virtual
    // clock.
    auto p = probe(std::move(task));
    return waitUntil([&] { return p->done; }, 60000) && !p->error;
  }

  // The application's store over the daemon, as a new process opens it.
  std::shared_ptr<KeyValueBackend> newStore() const {
    // Each call opens a new store over the daemon and the same files directory.
    return FileBackedSecretStore::overSecretService(kKeyringService, files.path());
  }

  AppServicesConfig config() {
    AppServicesConfig c;
    c.timers = &time.timers();
    c.backend = keyring;
    c.firebase = FirebaseOptions::forTesting(QUrl("http://127.0.0.1:9"));
    c.firebase.apiKey = QStringLiteral("demo-api-key");
    c.authEmulatorHost = emulatorHost;
    c.proxyBaseUrl = proxy->baseUrl();
    c.documentsDirectory = documents.path();
    return c;
  }

  // Signs in at the emulator and starts the state, as a launch does.
  void signInAndStart(AppServices &services) {
    // The anonymous sign-in must finish before the state starts. The helper fails with ASSERT, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    auto signedIn = probe(services.firebaseAuth()->signInAnonymously());
    ASSERT_TRUE(driveShortTimers([&] { return signedIn->done; })) << "no answer from the emulator";
    ASSERT_FALSE(signedIn->error) << errorText(signedIn->error).toStdString();
    services.startAppState();
    ASSERT_TRUE(driveShortTimers([&] { return services.appState().isInitialized(); }));
  }

  std::shared_ptr<KeyValueBackend> keyring;
  QTemporaryDir documents;
  QTemporaryDir files;
};

} // namespace

TEST_F(StateThroughProxyTest, AReplyThroughTheProxyIsSavedToTheKeyringAndReadsBack) {
  using namespace wire;
  // The deltas carry JSON-escaped quotes and a four-byte emoji, written in 48-byte pieces that may
  // split a character across reads. The shown and stored text must still come out exactly, with
  // plain quotes.
  upstream.enqueue(FakeHttpResponse::eventStream().writeInPieces(
      claudeStart() + claudeDelta("Hello ") + claudeDelta("from \\\"upstream\\\" ") + claudeDelta("🙂") + claudeStop(), 48, 1));

  QString conversationId;
  {
    // The services live only inside this block, so they are destroyed before the read-back opens a
    // fresh store, as the next launch would.
    AppServices services(config());
    ASSERT_NO_FATAL_FAILURE(signInAndStart(services));
    AppState &state = services.appState();
    std::shared_ptr<AIService> claude;
    // If several Claude records exist, the last one is chosen.
    for (const auto &record : state.configuredServices())
      if (record->type() == AIServiceType::claude) claude = record;
    ASSERT_TRUE(claude);
    state.setCurrentService(claude);

    auto sent = probe(state.sendMessage(QStringLiteral("Say hello")));
    ASSERT_TRUE(driveShortTimers([&] { return sent->done && !state.isSendingMessage(); }));
    ASSERT_FALSE(sent->error) << errorText(sent->error).toStdString();
    EXPECT_FALSE(state.errorMessage()) << state.errorMessageText().toStdString();
    const QList<ChatMessage> messages = state.currentMessages();
    // The conversation holds the user's message and the reply, in that order.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].content, QString::fromUtf8("Hello from \"upstream\" 🙂"));
    // The state must use the queue the services built, not a queue of its own.
    EXPECT_EQ(state.messageQueueHandler(), services.messageQueueHandler());

    // What the proxy relayed: the user's text, with the proxy's key.
    ASSERT_EQ(upstream.requestCount(), 1);
    const FakeHttpRequest request = upstream.lastRequest();
    // A missing header becomes an empty array, so the comparison fails instead of throwing.
    EXPECT_EQ(request.header("x-api-key").value_or(QByteArray()), QByteArray(kAnthropicKey));
    const Json body = Json::parse(request.body.toStdString());
    EXPECT_EQ(body["messages"].back()["content"], "Say hello");

    auto saved = probe(state.saveNow());
    ASSERT_TRUE(driveShortTimers([&] { return saved->done; }, 60000));
    // A missing value counts as a failed save.
    ASSERT_TRUE(saved->value.value_or(false));
    ASSERT_TRUE(state.currentConversation());
    conversationId = state.currentConversation()->id();
  }

  // Read back from the daemon, as the next start reads it.
  auto stored = probe(newStore()->read(QString::fromLatin1(storage_keys::kAllConversations)));
  // Reads the all-conversations key from a new store on real time, with up to 60 s for the daemon.
  ASSERT_TRUE(waitUntil([&] { return stored->done; }, 60000));
  ASSERT_FALSE(stored->error) << errorText(stored->error).toStdString();
  ASSERT_TRUE(stored->value && *stored->value);
  // The stored record groups conversations into entries. Every entry is searched by id, and the
  // last match wins.
  const auto entries = ConversationsRecord::fromJsonText(stored->value->value().toStdString());
  ASSERT_TRUE(entries);
  const Conversation *found = nullptr;
  for (const auto &entry : *entries)
    for (const Conversation &c : entry.conversations)
      if (c.id() == conversationId) found = &c;
  ASSERT_TRUE(found) << "the conversation is in the stored record";
  EXPECT_EQ(found->aiServiceType(), AIServiceType::claude);
  ASSERT_EQ(found->messages().size(), 2);
  EXPECT_EQ(found->messages()[0].content, QStringLiteral("Say hello"));
  EXPECT_EQ(found->messages()[0].type, MessageType::user);
  EXPECT_EQ(found->messages()[1].content, QString::fromUtf8("Hello from \"upstream\" 🙂"));
  EXPECT_EQ(found->messages()[1].type, MessageType::ai);
}

// For four text models and four messages whose words mention drawing, motion or clips, each reply
// stalls after its first piece. Stop must end the reply on the wire, mark it as stopped, and send
// nothing again.
TEST_F(StateThroughProxyTest, StopEndsATextReplyOnTheWireWhateverItsWordsSay) {
  using namespace wire;
  struct ModelCase {
    AIServiceType type;
    QByteArray first; // then the upstream holds the rest back
    QByteArray rest;
  };
  // The Perplexity case ends its lines with CRLF, and the Gemini case has no done marker.
  const ModelCase models[] = {
      {AIServiceType::claude, claudeStart() + claudeDelta("Part of an answer"), claudeDelta(" never shown") + claudeStop()},
      {AIServiceType::chatGPT, chatCompletionChunk("Part of an answer"),
       chatCompletionChunk(" never shown") + chatCompletionsDone()},
      {AIServiceType::gemini, geminiChunk("Part of an answer"), geminiChunk(" never shown")},
      {AIServiceType::perplexity, chatCompletionChunk("Part of an answer", "\r\n"),
       chatCompletionChunk(" never shown", "\r\n") + chatCompletionsDone("\r\n")},
  };
  // Words that once made a text reply look like an image or a video.
  const QStringList messages = {
      QStringLiteral("Can you help me design a database schema?"), QStringLiteral("Explain the motion of planets"),
      QStringLiteral("Draw a comparison of moving averages"), QStringLiteral("Describe this clip of an animation, visually")};

  AppServices services(config());
  // The state is started once and kept for every case. Only the current service changes between
  // models.
  ASSERT_NO_FATAL_FAILURE(signInAndStart(services));
  AppState &state = services.appState();

  for (const ModelCase &m : models) {
    SCOPED_TRACE(aiServiceTypeToText(m.type).toStdString());
    for (const auto &record : state.configuredServices())
      if (record->type() == m.type) state.setCurrentService(record);
    ASSERT_EQ(state.currentService()->type(), m.type);
    for (const QString &text : messages) {
      SCOPED_TRACE(text.toStdString());
      const int requests = upstream.requestCount();
      // The upstream sends the first piece and holds back the rest until release.
      upstream.enqueue(FakeHttpResponse::eventStream().write(m.first).stall().write(m.rest));
      auto sent = probe(state.sendMessage(text));
      ASSERT_TRUE(driveShortTimers([&] { return !state.currentStreamedResponse().isEmpty() || sent->done; }))
          << "the first piece never came";
      ASSERT_EQ(upstream.openConnectionCount(), 1);
      EXPECT_FALSE(state.isGeneratingMedia()) << "a text model answers in text";
      // The composer's Stop: the media stop while media are generated, else the reply's.
      if (state.isGeneratingMedia()) state.stopMediaGeneration();
      else state.stopGenerating();
      // The composer is free again right after the stop, before the send has finished.
      EXPECT_FALSE(state.isLoading()) << "the composer is free again";
      ASSERT_TRUE(driveShortTimers([&] { return sent->done && !state.isSendingMessage(); }));
      EXPECT_TRUE(waitUntil([&] { return upstream.openConnectionCount() == 0; }, 20000)) << "the request stayed open";
      // The last message keeps the partial text, with "\n\n[Stopped]" appended.
      EXPECT_EQ(state.currentMessages().back().content, QStringLiteral("Part of an answer\n\n[Stopped]"));
      EXPECT_EQ(upstream.requestCount(), requests + 1) << "a stop is not retried";
      // Frees the held answer, so the next case finds only its own queued stream.
      upstream.release();
    }
  }
}
