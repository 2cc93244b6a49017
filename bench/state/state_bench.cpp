#include "models/conversation_text_writer.h"
#include "models/conversations_record.h"
#include "orvel_build_settings.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "platform/keychain/in_memory_backend.h"
#include "platform/keychain/secret_service_backend.h"
#include "providers/app_state.h"
#include "providers/conversation_saver.h"
#include "providers/conversations_text.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace orvel;

namespace {

// Pumps the loop until done, measuring the longest gap between 1 ms ticks.
struct StallMeter {
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 worst = 0;
  QTimer ticker;
  StallMeter() {
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [this] {
      const qint64 now = clock.nsecsElapsed();
      worst = std::max(worst, now - last);
      last = now;
    });
  }
  void start() {
    worst = 0;
    clock.start();
    last = 0;
    ticker.start();
  }
  double stop() {
    ticker.stop();
    return worst / 1e6;
  }
};

// CPU time of the calling thread: what the event loop itself spent, apart
// from the time it waited for a core.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void pumpUntil(const std::function<bool()> &done) {
  // Blocks for the next event (the ticker wakes it at least every millisecond).
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

template <class T> void wait(QCoro::Task<T> task, bool &flag) {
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
              QString(420, QLatin1Char('x'));
  m.type = i % 2 ? MessageType::ai : MessageType::user;
  m.timestamp = DateTime::now();
  return m;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const bool keyring = app.arguments().contains(QStringLiteral("--keyring"));
  const bool files = app.arguments().contains(QStringLiteral("--files"));
  const QString service = QString::fromUtf8(build::kKeyringService) + QStringLiteral(".bench");
  QTemporaryDir folder;
  std::shared_ptr<KeyValueBackend> backend;
  if (files) backend = FileBackedSecretStore::overSecretService(service, folder.path());
  else if (keyring) backend = std::make_shared<SecretServiceBackend>(service);
  else backend = std::make_shared<InMemoryBackend>();
  EnhancedSecureStorage::setBackend(backend);

  QList<Conversation> list;
  for (int c = 0; c < 1000; ++c) {
    QList<ChatMessage> messages;
    for (int i = 0; i < 50; ++i) messages.push_back(messageOf(c, i));
    list.push_back(Conversation::create(AIServiceType::claude, messages));
  }
  QElapsedTimer t;
  t.start();
  const std::string text = ConversationsRecord::toJsonText({{AIServiceType::claude, list}});
  const double encodeMs = t.nsecsElapsed() / 1e6;
  t.restart();
  const QString directText = ConversationsText::encodeText({{AIServiceType::claude, list}});
  const double directMs = t.nsecsElapsed() / 1e6;
  const std::string direct = directText.toStdString();
  t.restart();
  for (const Conversation &c : list) {
    QString one;
    ConversationTextWriter::appendConversation(one, c);
  }
  const double oneThreadMs = t.nsecsElapsed() / 1e6;
  std::printf(
      "record: %.1f MB; encoding through the whole document %.0f ms, each conversation written as text on one thread %.0f ms, "
      "on the pool %.0f ms (%s bytes)\n",
      text.size() / 1e6, encodeMs, oneThreadMs, directMs, direct == text ? "same" : "DIFFERENT");
  {
    // The parts of a load that need no store: text conversion and decoding.
    t.restart();
    const QString stored = QString::fromStdString(text);
    const double toUtf16Ms = t.nsecsElapsed() / 1e6;
    t.restart();
    const std::string utf8 = stored.toStdString();
    const double toUtf8Ms = t.nsecsElapsed() / 1e6;
    t.restart();
    const auto entries = ConversationsRecord::fromJsonText(utf8);
    const double decodeMs = t.nsecsElapsed() / 1e6;
    t.restart();
    const auto parallel = ConversationsText::decode(stored);
    const double parallelMs = t.nsecsElapsed() / 1e6;
    std::printf("decoding alone: on one thread %.0f ms (%zu conversations), on the pool %.0f ms (%zu); UTF-16 to UTF-8 %.0f ms, "
                "back %.0f ms\n",
                decodeMs, entries && !entries->empty() ? static_cast<size_t>(entries->front().conversations.size()) : 0,
                parallelMs, parallel && !parallel->empty() ? static_cast<size_t>(parallel->front().conversations.size()) : 0,
                toUtf8Ms, toUtf16Ms);
  }
  bool written = false;
  wait(EnhancedSecureStorage::setString(QString::fromLatin1(storage_keys::kAllConversations), QString::fromStdString(text)),
       written);
  list.clear();
  // Every key start-up reads holds a value: an absent key costs the store's
  // 50/150/400 ms re-reads, which are the store's and not measured here.
  const std::pair<const char *, QString> others[] = {
      {storage_keys::kSettingsData, QStringLiteral("{}")},
      {storage_keys::kVideoSettings, QStringLiteral("{}")},
      {storage_keys::kSelectedServiceName, AIService::getAllServices().front().name()},
      {storage_keys::kCurrentConversationId, QStringLiteral("none")},
      {storage_keys::kLegacyConversations, QStringLiteral("{}")},
      {storage_keys::kMigrationCompleted, QStringLiteral("true")},
  };
  for (const auto &[key, value] : others) {
    bool done = false;
    wait(EnhancedSecureStorage::setString(QString::fromLatin1(key), value), done);
  }

  {
    // The store's part of a load: the record's text as the state receives it.
    t.restart();
    bool read = false;
    wait(EnhancedSecureStorage::getString(QString::fromLatin1(storage_keys::kAllConversations)), read);
    std::printf("store read of the record alone: %.0f ms\n", t.nsecsElapsed() / 1e6);
  }

  AppState::Dependencies deps;
  deps.authenticate = []() -> QCoro::Task<bool> { co_return true; };
  AppState state(deps);
  StallMeter meter;

  // The noise floor: the longest gap between ticks with nothing to do.
  meter.start();
  t.restart();
  pumpUntil([&t] { return t.elapsed() >= 1000; });
  std::printf("idle event loop for 1 s: longest stall %.1f ms\n", meter.stop());

  meter.start();
  t.restart();
  bool loaded = false;
  wait(state.initialize(), loaded);
  const double loadMs = t.nsecsElapsed() / 1e6;
  const double loadStall = meter.stop();
  std::printf("load: %.0f ms (%zu conversations), longest stall %.1f ms\n", loadMs,
              state.conversations().empty() ? 0 : static_cast<size_t>(state.conversations()[0].second.size()), loadStall);

  // One reply in the newest conversation, then the debounced save.
  bool switched = false;
  wait(state.switchToConversation(state.conversations()[0].second[0]), switched);
  const int before = state.saver().writeCount();
  meter.start();
  t.restart();
  const double debouncedCpu = threadCpuMs();
  bool added = false;
  wait(state.addMessage(messageOf(0, 50)), added);
  pumpUntil([&] { return state.saver().writeCount() > before; });
  const double debouncedMs = t.nsecsElapsed() / 1e6 - 500.0;
  const double debouncedStall = meter.stop();
  std::printf("debounced save: %.0f ms after the 500 ms debounce, longest stall %.1f ms, event loop's own CPU %.1f ms\n",
              debouncedMs, debouncedStall, threadCpuMs() - debouncedCpu);

  meter.start();
  t.restart();
  const double saveNowCpu = threadCpuMs();
  bool saved = false;
  wait(state.saveNow(), saved);
  const double saveNowMs = t.nsecsElapsed() / 1e6;
  const double saveNowStall = meter.stop();
  std::printf("saveNow: %.0f ms, longest stall %.1f ms, event loop's own CPU %.1f ms\n", saveNowMs, saveNowStall,
              threadCpuMs() - saveNowCpu);

  state.dispose();
  if (keyring || files) {
    bool removed = false;
    wait(backend->removeAll(), removed);
  }
  return 0;
}
