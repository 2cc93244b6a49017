// Every record the history keeps, under every fault, over the real keyring
// and its sealed files: a start finds the whole history, the earlier
// version's record of changes, an earlier run's unsaved conversations, a run
// record with its index, the legacy record and a write-ahead record; one
// fault is planted in one of them for the first run, in which the user deletes a conversation, pins
// another and starts a new one, then quits. The next start shows exactly
// what the user last saw (plus what a record that failed to read once still
// held), nothing deleted comes back, a record that can never be read is kept
// aside unchanged, and a third start shows the same again.
#include "faulty_backend.h"

#include "models/conversations_record.h"
#include "orvel_build_settings.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "providers/app_state.h"
#include "providers/recent_changes.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "support/async_helpers.h"
#include "support/keyring_session.h"
#include "support/required_component.h"
#include "support/virtual_time.h"
#include "unit/providers/app_state_load_cases.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace orvel;
using namespace orvel::test;

namespace {

const QString kService = QString::fromUtf8(build::kKeyringService) + QStringLiteral(".history-faults");
// A run that could read neither "conv_all" nor "conv_unsaved" kept this.
const char *const kRunRecord = "conv_run_20260101T000000000Z";
using Fault = FaultyBackend::Fault;

// What the user sees: each conversation's first message, whether it is
// pinned and how many messages it holds.
using View = std::map<std::string, std::string>;

struct Case {
  QString name;
  const char *key; // the record the fault is planted in
  Fault fault = Fault::None;
  int changes = 0;       // the kill comes after this many changes
  QString replacement;   // the record's stored text is replaced by this (cut, not JSON)
  qint64 clockShift = 0; // wall-clock microseconds moved between the runs
};

class HistoryFaultsKeyringTest : public ::testing::Test {
protected:
  void SetUp() override {
    const QString reason = keyringUnavailableReason(kService);
    if (!reason.isEmpty())
      ORVEL_SKIP_WITHOUT_COMPONENT() << "no usable Secret Service (run under tests/support/with-keyring.sh): "
                                     << reason.toStdString();
  }
  void TearDown() override {
    EnhancedSecureStorage::setBackend(nullptr);
    if (real) awaitKeyring(real->removeAll());
  }

  void fresh() {
    if (real) awaitKeyring(real->removeAll());
    folder = std::make_unique<QTemporaryDir>();
    real = FileBackedSecretStore::overSecretService(kService, folder->path());
    awaitKeyring(real->removeAll());
  }

  void put(const char *key, const QString &text) { awaitKeyring(real->write(QString::fromLatin1(key), text)); }
  std::optional<QString> stored(const QString &key) { return awaitKeyring(real->read(key)); }

  // The records of an earlier version: every one the history takes in (the
  // write-ahead record, which replaces "conv_all", only where asked).
  void seed(bool withWal) {
    const QString all = QString::fromStdString(ConversationsRecord::toJsonText(
        {{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "kept"), chat(AIServiceType::chatGPT, "to delete")}}}));
    put(storage_keys::kAllConversations, all);
    RecentChanges::Record recent;
    recent.conversations = {{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "from the record of changes")}}};
    put(storage_keys::kRecentConversations, RecentChanges::encode(recent));
    put(storage_keys::kUnsavedConversations,
        QString::fromStdString(
            ConversationsRecord::toJsonText({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "from an earlier run")}}})));
    put(storage_keys::kRunRecords, QStringLiteral("[\"%1\"]").arg(QString::fromLatin1(kRunRecord)));
    put(kRunRecord, QString::fromStdString(ConversationsRecord::toJsonText(
                        {{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "from a run record")}}})));
    put(storage_keys::kLegacyConversations,
        QStringLiteral(
            R"({"chat":[{"content":"from the legacy record","type":"user","timestamp":"2024-01-01T00:00:00.000Z"}]})"));
    if (!withWal) return;
    // Replayed over everything a later run writes, it would bring the
    // deleted conversation back.
    Json wal = {{"version", 1}, {"operations", {{storage_keys::kAllConversations, {{"value", all.toStdString()}}}}}};
    put(storage_keys::kWalPending, QString::fromStdString(toJsonText(wal)));
  }

  // Starts as the application does: the write-ahead record first, then the state.
  void start(std::shared_ptr<KeyValueBackend> backend) {
    EnhancedSecureStorage::setBackend(std::move(backend));
    auto recovered = probe(EnhancedSecureStorage::checkAndRecoverWal());
    ASSERT_TRUE(driveShortTimers(
        time, [&] { return recovered->done; }, 120000));
    AppState::Dependencies deps;
    deps.authenticate = []() -> QCoro::Task<bool> { co_return true; };
    deps.timers = &time.timers();
    state = std::make_unique<AppState>(deps);
    auto loaded = probe(state->initialize());
    ASSERT_TRUE(driveShortTimers(
        time, [&] { return loaded->done; }, 120000));
    settle();
  }

  // Lets the writes and reads asked for so far end (the store's short retries included).
  void settle() {
    driveShortTimers(
        time, [&] { return !state || !state->saver().isBusy(); }, 120000);
    pumpEvents();
  }

  View view() const {
    View v;
    for (const Conversation &c : state->getAllConversationsSorted())
      v[c.messages().value(0).content.toStdString()] =
          (c.isPinned() ? "pinned, " : "") + std::to_string(c.messages().size()) + " messages";
    return v;
  }

  const Conversation *shown(const QString &first) const {
    for (const auto &[type, list] : state->conversations())
      for (const Conversation &c : list)
        if (c.messages().value(0).content == first) return &c;
    return nullptr;
  }

  // The user's run: delete one conversation, pin another and write in it,
  // start a new one. True when the deletion was made.
  bool use() {
    bool deleted = false;
    if (const Conversation *doomed = shown(QStringLiteral("to delete"))) {
      const Conversation copy = *doomed;
      run(state->deleteConversation(copy));
      deleted = true;
    }
    if (const Conversation *kept = shown(QStringLiteral("kept"))) {
      const Conversation copy = *kept;
      run(state->togglePinConversation(copy));
      run(state->switchToConversation(*shown(QStringLiteral("kept"))));
      run(state->addMessage(message(QStringLiteral("a later word"), MessageType::user)));
    }
    run(state->startNewConversation());
    run(state->addMessage(message(QStringLiteral("new in this run"), MessageType::user)));
    return deleted;
  }

  template <class T> void run(QCoro::Task<T> task) {
    auto p = probe(std::move(task));
    ASSERT_TRUE(driveShortTimers(
        time, [&] { return p->done; }, 120000));
  }

  // The quit: true when the run's changes are stored.
  bool quit() {
    auto p = probe(state->saveForQuit());
    EXPECT_TRUE(driveShortTimers(
        time, [&] { return p->done; }, 120000));
    const bool ok = p->value.value_or(false);
    end();
    return ok;
  }

  // The process ends: its writers, which outlive the state, end first.
  void end() {
    std::vector<QPointer<QObject>> writers;
    for (QObject *writer : state->saver().parent()->findChildren<QObject *>(Qt::FindDirectChildrenOnly))
      writers.emplace_back(writer);
    state->dispose();
    state.reset();
    EXPECT_TRUE(driveShortTimers(
        time,
        [&] {
          QThreadPool::globalInstance()->waitForDone();
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return std::all_of(writers.begin(), writers.end(), [](const QPointer<QObject> &w) { return w.isNull(); });
        },
        120000));
  }

  // The key this record was kept aside under this run ("" when none).
  QString asideNamed(const char *key) const {
    const QString prefix = QString::fromLatin1(key) + QStringLiteral("_unreadable_");
    for (const KeptAside &k : state->historyKeptAside())
      if (k.key.startsWith(prefix)) return k.key;
    return QString();
  }

  VirtualTime time;
  std::unique_ptr<QTemporaryDir> folder;
  std::shared_ptr<FileBackedSecretStore> real;
  std::unique_ptr<AppState> state;
};

} // namespace

TEST_F(HistoryFaultsKeyringTest, EveryRecordUnderEveryFaultShowsWhatTheUserLastSaw) {
  using namespace std::chrono;
  const char *records[] = {storage_keys::kAllConversations,
                           storage_keys::kRecentConversations,
                           storage_keys::kUnsavedConversations,
                           storage_keys::kRunRecords,
                           kRunRecord,
                           storage_keys::kLegacyConversations,
                           storage_keys::kWalPending};
  std::vector<Case> cases;
  for (const char *key : records) {
    const QString k = QString::fromLatin1(key);
    cases.push_back({k + QStringLiteral(": a read that fails once"), key, Fault::ReadFailsOnce});
    cases.push_back({k + QStringLiteral(": a read that fails for good"), key, Fault::ReadFailsForGood});
    cases.push_back(
        {k + QStringLiteral(": cut"), key, Fault::None, 0, QStringLiteral("{\"AIServiceType.chatGPT\":[{\"id\":\"x")});
    cases.push_back({k + QStringLiteral(": not JSON"), key, Fault::None, 0, QStringLiteral("not JSON")});
    cases.push_back({k + QStringLiteral(": a write that fails"), key, Fault::WriteFails});
    cases.push_back({k + QStringLiteral(": a removal that fails"), key, Fault::RemoveFails});
  }
  // A record of which one conversation does not read: the others are shown,
  // the record is kept aside whole before anything replaces or removes it.
  QString partly = QString::fromStdString(
      ConversationsRecord::toJsonText({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "partly kept")}}}));
  partly.insert(partly.lastIndexOf(QLatin1Char(']')), QStringLiteral(R"(,{"id":"broken","messages":7})"));
  for (const char *key : {storage_keys::kAllConversations, storage_keys::kUnsavedConversations, kRunRecord})
    cases.push_back({QString::fromLatin1(key) + QStringLiteral(": reads only in part"), key, Fault::None, 0, partly});
  for (const qint64 shift : {-qint64(3600) * 1000000, qint64(86400) * 1000000})
    cases.push_back({QStringLiteral("the clock moved %1 s, the whole record does not fit").arg(shift / 1000000),
                     storage_keys::kAllConversations, Fault::WriteFails, 0, QString(), shift});

  // A clean first run, to count its changes: a kill after each of them.
  fresh();
  seed(true);
  auto counting = std::make_shared<FaultyBackend>(real, Fault::None, QString());
  start(counting);
  use();
  quit();
  for (int n = 1; n < counting->changes(); ++n)
    cases.push_back({QStringLiteral("a kill after %1 changes").arg(n), "", Fault::KillAfterChanges, n});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    fresh();
    seed(c.fault == Fault::KillAfterChanges || c.key == std::string_view(storage_keys::kWalPending));
    if (!c.replacement.isNull()) put(c.key, c.replacement);
    VirtualClock &clock = time.timers().virtualClock();
    if (c.clockShift != 0) clock.setWallStart(clock.wallMicros() - clock.elapsed() + c.clockShift);

    auto faulty = std::make_shared<FaultyBackend>(real, c.fault, QString::fromLatin1(c.key), c.changes);
    start(faulty);
    if (HasFatalFailure()) return;
    const bool unreadable = c.fault == Fault::ReadFailsForGood || !c.replacement.isNull();
    const bool keptAside =
        unreadable && (c.key == std::string_view(storage_keys::kAllConversations) ||
                       c.key == std::string_view(storage_keys::kRecentConversations) ||
                       c.key == std::string_view(storage_keys::kUnsavedConversations) ||
                       c.key == std::string_view(storage_keys::kRunRecords) || c.key == std::string_view(kRunRecord));
    const bool part = c.replacement == partly;
    if (part) {
      const QString aside = asideNamed(c.key);
      EXPECT_FALSE(aside.isEmpty()) << "kept aside, and told";
      if (!aside.isEmpty()) EXPECT_EQ(stored(aside), partly) << "kept aside whole";
      EXPECT_TRUE(shown(QStringLiteral("partly kept"))) << "the rest is shown";
    }
    if (keptAside && !part) {
      const QString aside = asideNamed(c.key);
      EXPECT_FALSE(aside.isEmpty()) << "told, with the key it was kept under";
      if (!c.replacement.isNull() && !aside.isEmpty()) EXPECT_EQ(stored(aside), c.replacement) << "kept unchanged";
    }
    const bool deleted = use();
    settle();
    const View seen = view();
    const bool storedRun = quit();
    const bool killed = c.fault == Fault::KillAfterChanges;
    if (!killed) EXPECT_TRUE(storedRun) << "the quit stored the run";

    start(std::make_shared<FaultyBackend>(real, Fault::None, QString()));
    if (HasFatalFailure()) return;
    const View next = view();
    if (deleted && storedRun) EXPECT_FALSE(next.count("to delete")) << "nothing deleted comes back";
    if (killed) {
      for (const char *first :
           {"kept", "from the record of changes", "from an earlier run", "from a run record", "from the legacy record"})
        EXPECT_TRUE(next.count(first)) << first << " is never lost";
    } else if (c.fault == Fault::ReadFailsOnce || (unreadable && !keptAside)) {
      // What did not read in the first run but does now joins what was seen
      // (a record no retry mends is kept aside instead).
      for (const auto &[first, what] : seen) {
        EXPECT_TRUE(next.count(first)) << first << " was seen and is kept";
        if (next.count(first)) EXPECT_EQ(next.at(first), what) << first;
      }
    } else {
      EXPECT_EQ(next, seen) << "the next start shows what the user last saw";
    }
    quit();

    start(std::make_shared<FaultyBackend>(real, Fault::None, QString()));
    if (HasFatalFailure()) return;
    EXPECT_EQ(view(), next) << "and so does the start after it";
    end();
    clock.setWallStart(clock.wallMicros() - clock.elapsed() - c.clockShift);
  }
}
