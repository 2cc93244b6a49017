// How long the quit takes during a streaming reply, by the size of the
// history, and whether the reply is there after a restart. See CMakeLists.txt.
#include "orvel_build_settings.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "providers/app_state.h"
#include "providers/conversation_saver.h"
#include "providers/conversations_text.h"
#include "services/queue/message_queue_handler.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "unit/services/api/scripted_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace orvel;

namespace {

const QString kReply = QStringLiteral("Half an answer, streamed before the quit. ");

QString serviceName() { return QString::fromUtf8(build::kKeyringService) + QStringLiteral(".quit-bench"); }

void pumpUntil(const std::function<bool()> &done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void pumpFor(qint64 ms) {
  QElapsedTimer t;
  t.start();
  pumpUntil([&] { return t.elapsed() >= ms; });
}

template <class T> void wait(QCoro::Task<T> task) {
  bool flag = false;
  [](QCoro::Task<T> t, bool &f) -> QCoro::Task<void> {
    co_await std::move(t);
    f = true;
  }(std::move(task), flag);
  pumpUntil([&flag] { return flag; });
}

ChatMessage messageOf(int c, int i) {
  ChatMessage m;
  m.content = QStringLiteral("Conversation %1, message %2: Grüße 🙂 — the quick brown fox jumps over the lazy dog. ")
                  .arg(c)
                  .arg(i) +
              QString(900, QLatin1Char('x'));
  m.type = i % 2 ? MessageType::ai : MessageType::user;
  m.timestamp = DateTime::now();
  return m;
}

struct Services {
  std::shared_ptr<MessageQueueHandler> queue = std::make_shared<MessageQueueHandler>(timersOr(nullptr));
  std::vector<std::shared_ptr<test::ScriptedService>> made;
  AppState::Dependencies deps() {
    AppState::Dependencies d;
    d.queue = queue;
    d.authenticate = []() -> QCoro::Task<bool> { co_return true; };
    d.createService = [this](std::shared_ptr<AIService> record) -> std::shared_ptr<ApiServiceBase> {
      auto s = std::make_shared<test::ScriptedService>(record->type());
      made.push_back(s);
      return s;
    };
    return d;
  }
};

void install(const QString &folder) {
  EnhancedSecureStorage::setBackend(FileBackedSecretStore::overSecretService(serviceName(), folder));
}

// Writes a history of about megabytes MB, loads it, streams a reply and quits.
int quitChild(const QString &folder, int megabytes) {
  install(folder);
  QElapsedTimer t;
  t.start();
  const int perConversation = 50;
  const int conversations = int(qint64(megabytes) * 1000 * 1000 / (perConversation * 1100));
  QList<Conversation> list;
  for (int c = 0; c < conversations; ++c) {
    QList<ChatMessage> messages;
    for (int i = 0; i < perConversation; ++i) messages.push_back(messageOf(c, i));
    list.push_back(Conversation::create(AIServiceType::claude, messages));
  }
  QString text = ConversationsText::encodeText({{AIServiceType::claude, list}});
  const double mb = text.toUtf8().size() / 1e6;
  list.clear();
  wait(EnhancedSecureStorage::setString(QString::fromLatin1(storage_keys::kAllConversations), std::move(text)));
  for (const auto &[key, value] : std::initializer_list<std::pair<const char *, QString>>{
           {storage_keys::kSettingsData, QStringLiteral("{}")},
           {storage_keys::kVideoSettings, QStringLiteral("{}")},
           {storage_keys::kSelectedServiceName, test::makeRecord(AIServiceType::claude)->name()},
           {storage_keys::kCurrentConversationId, QStringLiteral("none")},
           {storage_keys::kLegacyConversations, QStringLiteral("{}")},
           {storage_keys::kMigrationCompleted, QStringLiteral("true")}})
    wait(EnhancedSecureStorage::setString(QString::fromLatin1(key), value));
  std::printf("  history: %.0f MB (%d conversations), written in %.0f ms\n", mb, conversations, t.elapsed() * 1.0);

  Services services;
  AppState state(services.deps());
  t.restart();
  wait(state.initialize());
  std::printf("  load: %lld ms\n", t.elapsed());
  t.restart();
  wait(state.saveNow());
  std::printf("  one write of the whole record: %lld ms (the quit used to wait for two)\n", t.elapsed());

  wait(state.switchToConversation(state.conversations().front().second.front()));
  state.sendMessage(QStringLiteral("question"));
  pumpUntil([&] { return !services.made.empty() && services.made.back()->lastCall(); });
  auto call = services.made.back()->lastCall();
  // The reply streams for a while: the debounced whole write of its
  // placeholder starts, and what arrived is saved on its schedule.
  for (int i = 0; i < 12; ++i) {
    call->controller->add(kReply);
    pumpFor(100);
  }
  t.restart();
  bool ok = false;
  bool answered = false;
  [](AppState &s, bool &out, bool &done) -> QCoro::Task<void> {
    out = co_await s.saveForQuit();
    done = true;
  }(state, ok, answered);
  pumpUntil([&] { return answered; });
  const qint64 quitMs = t.elapsed();
  std::printf("  quit during the reply: %lld ms (%s; the host waits 2500 ms)\n", quitMs, ok ? "stored" : "NOT STORED");
  std::fflush(stdout);
  // The host's loop ends with the answer: nothing runs after it.
  std::_Exit(0);
}

// Starts on the store the quit left and looks for the reply.
int restartChild(const QString &folder) {
  install(folder);
  Services services;
  AppState state(services.deps());
  QElapsedTimer t;
  t.start();
  wait(state.initialize());
  const qint64 loadMs = t.elapsed();
  QString found;
  for (const auto &[type, list] : state.conversations())
    for (const Conversation &c : list)
      if (!c.messages().isEmpty() && c.messages().back().content.startsWith(kReply)) found = c.messages().back().content;
  std::printf("  restart: load %lld ms; the reply %s\n", loadMs,
              found.isEmpty() ? "is MISSING"
                              : qPrintable(QStringLiteral("is there (%1 characters, ends \"%2\")")
                                               .arg(found.size())
                                               .arg(found.right(12).replace(QLatin1Char('\n'), QStringLiteral("\\n")))));
  wait(state.saveNow());
  state.dispose();
  return found.isEmpty() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 4 && args[1] == QLatin1String("--quit")) return quitChild(args[2], args[3].toInt());
  if (args.size() >= 3 && args[1] == QLatin1String("--restart")) return restartChild(args[2]);

  QList<int> sizes;
  for (int i = 1; i < args.size(); ++i) sizes << args[i].toInt();
  if (sizes.isEmpty()) sizes = {100, 300, 500};
  int failures = 0;
  for (int mb : sizes) {
    std::printf("%d MB:\n", mb);
    std::fflush(stdout);
    QTemporaryDir folder;
    for (const QStringList &childArgs : {QStringList{QStringLiteral("--quit"), folder.path(), QString::number(mb)},
                                         QStringList{QStringLiteral("--restart"), folder.path()}}) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedChannels);
      child.start(QCoreApplication::applicationFilePath(), childArgs);
      child.waitForFinished(-1);
      if (child.exitCode() != 0) ++failures;
    }
    install(folder.path());
    wait(EnhancedSecureStorage::backend()->removeAll());
  }
  return failures ? 1 : 0;
}
