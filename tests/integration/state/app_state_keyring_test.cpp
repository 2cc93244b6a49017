// The application state over the real Secret Service daemon: a saved
// history reads back in a new state, the start records load as over the
// in-memory store, and a process killed while it saves leaves a whole
// record behind (over the daemon's items alone and over the store that
// seals large values into files). Items live under a service name of their
// own, so a run never touches the application's data.
#include "core/errors.h"
#include "models/conversations_record.h"
#include "orvel_build_settings.h"
#include "platform/channels/in_process_messenger.h"
#include "platform/host_channels/app_lifecycle_handler.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "platform/keychain/secret_service_backend.h"
#include "providers/app_state.h"
#include "providers/conversation_saver.h"
#include "providers/conversations_text.h"
#include "providers/history_record.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "support/async_helpers.h"
#include "support/keyring_session.h"
#include "support/virtual_time.h"
#include "unit/providers/app_state_load_cases.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include <csignal>

using namespace orvel;
using namespace orvel::test;

namespace {

const QString kTestService = QString::fromUtf8(build::kKeyringService) + QStringLiteral(".state-tests");
constexpr const char *kChildVariable = "ORVEL_STATE_SAVE_CHILD"; // the store's kind
constexpr const char *kFolderVariable = "ORVEL_STATE_SAVE_FOLDER";

// The daemon's items alone ("keyring"), or with large values sealed into
// files of folder ("files", what the application uses).
std::shared_ptr<KeyValueBackend> storeOf(const QString &kind, const QString &folder) {
  if (kind == QStringLiteral("files")) return FileBackedSecretStore::overSecretService(kTestService, folder);
  return std::make_shared<SecretServiceBackend>(kTestService);
}

AppState::Dependencies noServices() {
  AppState::Dependencies deps;
  deps.authenticate = []() -> QCoro::Task<bool> { co_return true; };
  return deps;
}

ChatMessage text(QString content, MessageType type) {
  ChatMessage m;
  m.content = std::move(content);
  m.type = type;
  m.timestamp = DateTime::now();
  return m;
}

// One conversation of count messages, each long enough that a record of
// many of them takes the keyring a while to write.
Conversation conversationOf(int count, const QString &tag) {
  QList<ChatMessage> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back(text(tag + QStringLiteral(" message %1 ").arg(i) + QString(400, QLatin1Char('x')),
                            i % 2 ? MessageType::ai : MessageType::user));
  return Conversation::create(AIServiceType::chatGPT, messages);
}

} // namespace

class AppStateKeyringTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "child run";
    const QString reason = keyringUnavailableReason(kTestService);
    if (!reason.isEmpty())
      ORVEL_SKIP_WITHOUT_COMPONENT() << "no usable Secret Service (run under tests/support/with-keyring.sh): "
                                     << reason.toStdString();
    awaitKeyring(backend->removeAll());
    EnhancedSecureStorage::setBackend(backend);
  }
  void TearDown() override {
    EnhancedSecureStorage::setBackend(nullptr);
    if (!qEnvironmentVariableIsSet(kChildVariable) && keyringUnavailableReason(kTestService).isEmpty())
      awaitKeyring(backend->removeAll());
  }

  std::shared_ptr<SecretServiceBackend> backend = std::make_shared<SecretServiceBackend>(kTestService);
};

TEST_F(AppStateKeyringTest, ASavedHistoryReadsBackInTheNextState) {
  {
    AppState state(noServices());
    awaitKeyring(state.initialize());
    ASSERT_FALSE(state.historyUnavailable());
    awaitKeyring(state.startNewConversation());
    EXPECT_FALSE(state.errorMessage()) << state.errorMessageText().toStdString();
    awaitKeyring(state.addMessage(text("kept across runs", MessageType::user)));
    ASSERT_TRUE(awaitKeyring(state.saveNow()));
    state.dispose();
  }
  AppState next(noServices());
  awaitKeyring(next.initialize());
  ASSERT_EQ(next.conversations().size(), 1u);
  ASSERT_TRUE(next.currentConversation());
  ASSERT_EQ(next.currentConversation()->messages().size(), 1);
  EXPECT_EQ(next.currentConversation()->messages()[0].content, QStringLiteral("kept across runs"));
}

// The start table of the in-memory tests, over the daemon: every record is
// written to it and read back by a new state. Store retries run on virtual
// time; the daemon's answers arrive in real time.
TEST_F(AppStateKeyringTest, LoadsTheTableOfStartRecordsFromTheDaemon) {
  VirtualTime time;
  const Conversation a = chat(AIServiceType::chatGPT, "first question", "A");
  const Conversation b = chat(AIServiceType::claude, "second question", "B");
  for (const LoadCase &c : appStateLoadCases(a, b)) {
    SCOPED_TRACE(c.name);
    awaitKeyring(backend->removeAll());
    c.stored([this](const char *key, const QString &value) { awaitKeyring(backend->write(QString::fromLatin1(key), value)); });
    FakeFactory factory;
    AppState::Dependencies deps = noServices();
    deps.createService = factory.function();
    AppState state(deps);
    auto loaded = probe(state.initialize());
    ASSERT_TRUE(driveShortTimers(
        time, [&] { return loaded->done; }, 120000));
    EXPECT_TRUE(state.isInitialized());
    c.check(state, factory);
    state.dispose();
    driveShortTimers(
        time, [&] { return !state.saver().isBusy(); }, 60000);
  }
}

// Limits the global pool for one test and gives it back as it was.
class GlobalPoolLimit {
public:
  explicit GlobalPoolLimit(int threads) : _before(QThreadPool::globalInstance()->maxThreadCount()) {
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
  }
  ~GlobalPoolLimit() { QThreadPool::globalInstance()->setMaxThreadCount(_before); }

private:
  const int _before;
};

// A machine with one or two spare threads: the store (sealing the record into
// a file, its text converted on the global pool), the saver (encoding on a
// pool of one thread) and the state's load and save (decoding on the global
// pool) all finish with a 20 MB history, and what was saved is the state's.
TEST_F(AppStateKeyringTest, ALargeHistorySavesAndLoadsWithOneOrTwoPoolThreads) {
  QTemporaryDir folder;
  const std::shared_ptr<KeyValueBackend> files = storeOf(QStringLiteral("files"), folder.path());
  EnhancedSecureStorage::setBackend(files);
  QList<Conversation> large;
  for (int i = 0; i < 40; ++i) large.push_back(conversationOf(1100, QStringLiteral("c%1").arg(i)));
  const QString record = ConversationsText::encodeText({{AIServiceType::chatGPT, large}});
  ASSERT_GT(record.size(), 20'000'000);
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const GlobalPoolLimit limit(threads);
    ASSERT_TRUE(awaitKeyring(EnhancedSecureStorage::setString(QString::fromLatin1(storage_keys::kAllConversations), record)));
    AppState state(noServices());
    state.saver().setEncodeThreads(1);
    awaitKeyring(state.initialize());
    ASSERT_FALSE(state.historyUnavailable());
    ASSERT_EQ(state.conversations().size(), 1u);
    ASSERT_EQ(state.conversations()[0].second.size(), large.size());
    EXPECT_EQ(state.conversations()[0].second.back().messages(), large.back().messages());
    awaitKeyring(state.startNewConversation());
    awaitKeyring(state.addMessage(text(QStringLiteral("added with %1 threads").arg(threads), MessageType::user)));
    ASSERT_TRUE(awaitKeyring(state.saveNow()));
    // The stored record is the text of what the state holds, byte for byte.
    const std::optional<QString> stored =
        awaitKeyring(EnhancedSecureStorage::getString(QString::fromLatin1(storage_keys::kAllConversations)));
    ASSERT_TRUE(stored);
    ASSERT_EQ(state.conversations()[0].second.size(), large.size() + 1);
    // After the lists, the write's marks (its sequence number).
    const std::optional<ConversationsRecord::Entries> entries = ConversationsText::decode(*stored);
    ASSERT_TRUE(entries);
    const HistoryMarks marks = HistoryRecord::of(*entries).marks;
    EXPECT_GT(marks.sequence, 0u);
    EXPECT_TRUE(*stored == ConversationsText::encodeText(state.conversations(), nullptr, {*marks.member()}))
        << "the saved record differs from the state";
    state.dispose();
  }
}

// The host's quit request over the real channel, with one thread in the
// global pool and one in the saver's: the small history is written within
// the bound (no late save logged) and the answer comes after it.
TEST_F(AppStateKeyringTest, AQuitSaveWithOnePoolThreadIsWrittenWithinTheBound) {
  static QStringList logged;
  logged.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { logged << m; });
  const GlobalPoolLimit limit(1);
  {
    AppState state(noServices());
    state.saver().setEncodeThreads(1);
    awaitKeyring(state.initialize());
    awaitKeyring(state.startNewConversation());
    awaitKeyring(state.addMessage(text(QStringLiteral("written at quit"), MessageType::user)));
    InProcessMessenger messenger;
    RealTimers timers;
    AppLifecycleHandler handler(
        messenger.appEnd(), [&state]() -> QCoro::Task<void> { co_await state.saveNow(); }, timers);
    MethodChannel host(messenger.hostEnd(), AppLifecycleHandler::kChannel);
    bool answered = false;
    host.invokeMethod(QStringLiteral("onSystemShutdown"), {}, [&answered](const MethodResponse &) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 30000));
    state.dispose();
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(logged.filter(QStringLiteral("shutdown save failed")).isEmpty()) << logged.join('\n').toStdString();
  AppState next(noServices());
  awaitKeyring(next.initialize());
  ASSERT_TRUE(next.currentConversation());
  EXPECT_EQ(next.currentConversation()->messages().value(0).content, QStringLiteral("written at quit"));
}

// Run by the test below in a child process (disabled, so a normal run
// neither runs nor skips it): saves ever-growing histories until it is
// killed, saying when each save begins.
TEST(AppStateSaveChild, DISABLED_SavesUntilKilled) {
  if (!qEnvironmentVariableIsSet(kChildVariable)) GTEST_FAIL() << "only as the child of the kill test";
  EnhancedSecureStorage::setBackend(storeOf(qEnvironmentVariable(kChildVariable), qEnvironmentVariable(kFolderVariable)));
  AppState state(noServices());
  awaitKeyring(state.initialize());
  ASSERT_FALSE(state.historyUnavailable());
  for (int round = 0;; ++round) {
    awaitKeyring(state.startNewConversation());
    for (int i = 0; i < 20; ++i)
      awaitKeyring(
          state.addMessage(text(QStringLiteral("round %1 #%2 ").arg(round).arg(i) + QString(400, 'y'), MessageType::user)));
    fprintf(stdout, "saving %d\n", round);
    fflush(stdout);
    awaitKeyring(state.saveNow());
  }
}

TEST_F(AppStateKeyringTest, AProcessKilledWhileSavingLeavesAWholeRecord) {
  // Larger than the store's file threshold: every save of it goes to a file.
  const QList<Conversation> earlier = {conversationOf(150, QStringLiteral("earlier"))};
  QTemporaryDir folder;
  for (const QString kind : {QStringLiteral("keyring"), QStringLiteral("files")}) {
    SCOPED_TRACE(kind.toStdString());
    const std::shared_ptr<KeyValueBackend> store = storeOf(kind, folder.path());
    EnhancedSecureStorage::setBackend(store);
    ASSERT_TRUE(awaitKeyring(EnhancedSecureStorage::setString(
        QString::fromLatin1(storage_keys::kAllConversations),
        QString::fromStdString(ConversationsRecord::toJsonText({{AIServiceType::chatGPT, earlier}})))));
    struct Moment {
      int inSave; // 0: while loading
      int thenMs;
    };
    for (const Moment moment : {Moment{0, 150}, Moment{1, 0}, Moment{3, 2}}) {
      SCOPED_TRACE(moment.inSave);
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QString::fromLatin1(kChildVariable), kind);
      env.insert(QString::fromLatin1(kFolderVariable), folder.path());
      child.setProcessEnvironment(env);
      child.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=AppStateSaveChild.DISABLED_SavesUntilKilled"),
                   QStringLiteral("--gtest_also_run_disabled_tests")});
      ASSERT_TRUE(child.waitForStarted(20000));
      QByteArray out;
      // Killed while it loads, or the given time after it began the given
      // save (saves of this size take the store tens of milliseconds).
      ASSERT_TRUE(waitUntil(
          [&] {
            out += child.readAllStandardOutput();
            return out.count("saving ") >= moment.inSave;
          },
          60000));
      ASSERT_EQ(child.state(), QProcess::Running);
      if (moment.thenMs > 0) waitUntil([] { return false; }, moment.thenMs);
      ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
      ASSERT_TRUE(child.waitForFinished(20000));
      EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

      AppState next(noServices());
      awaitKeyring(next.initialize());
      EXPECT_FALSE(next.historyUnavailable());
      ASSERT_FALSE(next.conversations().empty()) << "the stored record reads whole";
      const QList<Conversation> &list = next.conversations()[0].second;
      ASSERT_FALSE(list.isEmpty());
      EXPECT_EQ(list.back().id(), earlier[0].id()) << "the earlier conversation is intact";
      EXPECT_EQ(list.back().messages().size(), 150);
      // Each round's conversation as some save wrote it: its first messages in order.
      for (const Conversation &c : list.mid(0, list.size() - 1)) {
        EXPECT_LE(c.messages().size(), 20);
        for (qsizetype i = 0; i < c.messages().size(); ++i)
          EXPECT_TRUE(c.messages()[i].content.contains(QStringLiteral(" #%1 ").arg(i)));
      }
      next.dispose();
    }
    awaitKeyring(store->removeAll());
  }
}
