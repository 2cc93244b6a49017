// What the history keeps when its records are damaged, cut or raced: a
// record that reads only in part is kept aside before the first write,
// members of unknown model types are written back as they were, an earlier
// run's record that does not read is kept aside and the run goes on, a
// merge or a legacy import happens once (a deleted conversation stays
// deleted), and an account deletion ends the reads in flight.
#include "app_state_load_cases.h"

#include "platform/keychain/file_backed_secret_store.h"
#include "providers/conversation_store.h"
#include "providers/conversations_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Fixture for the history tests, adding helpers that read the backing store directly (not through
// the state) and that search its call log to check the order of writes.
class HistoryKeepingTest : public AppStateTest {
protected:
  // Ends the state as a quit does: saved, then destroyed. The writes still
  // running end first, so the quit's one write is the whole record, whose
  // members these tests read (a quit during a long write is SavingTest's).
  void quit() {
    // Finishing any pending save first means the quit's own write is a whole record, so
    // storedMember and storedList see this run's final state and not one a running write left
    // behind.
    run(state->saveNow());
    run(state->saveForQuit());
    state.reset();
    // Lets any work still queued after the state's destruction run before the test reads the
    // store.
    idle();
  }

  // Collects every stored key that begins with prefix; the tests use it to count the records kept
  // aside or the per-run records under one naming prefix.
  QStringList keysWith(const char *prefix) const {
    QStringList out;
    for (auto it = store->items().begin(); it != store->items().end(); ++it)
      if (it.key().startsWith(QLatin1String(prefix))) out << it.key();
    return out;
  }

  // The stored record's member under key, as JSON (null when missing).
  Json storedMember(const char *key) const {
    // Reads the raw stored text of the main record, bypassing the state, so members the state does
    // not itself expose can still be checked.
    const std::optional<QString> text = store->value(keys::kAllConversations);
    if (!text) return nullptr;
    const std::optional<Json> record = parseJsonObject(*text);
    // A record that does not parse and a missing member both give null, so callers compare against
    // null without checking first.
    if (!record || !record->contains(key)) return nullptr;
    return (*record)[key];
  }

  QStringList firstMessages(AIServiceType type) const {
    QStringList out;
    // QList::value(0) gives a default message for a conversation without messages, so its entry is
    // empty content and nothing is read out of range.
    for (const Conversation &c : storedList(type)) out << c.messages().value(0).content;
    return out;
  }

  // Index of the first call of op on key (-1: none).
  int firstCall(Op op, const QString &key) const {
    // The store logs every call in order; the index found here lets a test assert that one write
    // came before another.
    const auto &calls = store->calls();
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].op == op && calls[i].key == key) return int(i);
    return -1;
  }
};

} // namespace

TEST_F(HistoryKeepingTest, ARecordThatReadsOnlyInPartIsKeptAsideBeforeTheFirstWrite) {
  const Conversation a = chat(AIServiceType::chatGPT, "kept one");
  const QString aJson = toJsonQString(a.toJson());
  struct Case {
    const char *name;
    QString record;
  };
  // Each record has one conversation, a, that reads, next to damage of one kind, so each should
  // load a in part and keep the original text aside.
  const Case cases[] = {
      {"a conversation that does not read",
       QStringLiteral(R"({"AIServiceType.chatGPT":[%1,{"id":"x","title":5},"no conversation"]})").arg(aJson)},
      {"a known type's member that is no list",
       QStringLiteral(R"({"AIServiceType.chatGPT":[%1],"AIServiceType.claude":{"id":"lost"}})").arg(aJson)},
      {"a type stored twice", QStringLiteral(R"({"AIServiceType.chatGPT":[%1],"AIServiceType.chatGPT":[%2]})")
                                  .arg(aJson, toJsonQString(chat(AIServiceType::chatGPT, "second list").toJson()))},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh store for each case, so no record or call log carries over from the previous case.
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    store->put(keys::kAllConversations, k.record);
    start();
    // A record that reads in part still counts as available; only the damaged text is kept aside.
    ASSERT_FALSE(state->historyUnavailable());
    const QString aside = state->historyKeptAsideKey();
    ASSERT_TRUE(aside.startsWith(QLatin1String(keys::kUnreadableConversationsPrefix))) << aside.toStdString();
    EXPECT_EQ(store->value(aside), k.record) << "kept unchanged";
    EXPECT_TRUE(keptAsideUnder(*state, aside));
    ASSERT_FALSE(state->conversations().empty());
    ASSERT_FALSE(state->conversations()[0].second.isEmpty());
    EXPECT_EQ(state->conversations()[0].second[0].id(), a.id()) << "what reads is shown";

    // Starting a new conversation leads to a save; the call log then shows whether the aside copy
    // was written before the main record was first replaced.
    run(state->startNewConversation());
    idle();
    const int asideWrite = firstCall(Op::Write, aside);
    const int firstWrite = firstCall(Op::Write, QString::fromLatin1(keys::kAllConversations));
    ASSERT_GE(firstWrite, 0);
    EXPECT_LT(asideWrite, firstWrite) << "kept aside before anything replaced it";
    // The quit writes a record that reads whole, so the next start should have nothing new to keep
    // aside.
    quit();

    SCOPED_TRACE("the next start finds a record that reads whole: nothing more "
                 "is kept aside");
    // Taken before the restart so the restart can be shown to add no aside key.
    const QStringList asides = keysWith(keys::kUnreadableConversationsPrefix);
    start();
    EXPECT_TRUE(state->historyKeptAside().empty());
    EXPECT_EQ(keysWith(keys::kUnreadableConversationsPrefix), asides);
    // Disposes without quit(), so this check adds no save of its own before the next case.
    state->dispose();
    idle();
    state.reset();
  }
}

TEST_F(HistoryKeepingTest, AnUnknownModelsListIsWrittenBackAsItWasAndMergedIntoNoOther) {
  const Conversation a = chat(AIServiceType::chatGPT, "known model");
  // The unknown type's list holds a conversation and a bare number, 5; it must come back byte for
  // byte, the number included.
  const Json future = Json::array({chat(AIServiceType::chatGPT, "a later version's model").toJson(), 5});
  Json record = Json::object();
  record["AIServiceType.chatGPT"] = Json::array({a.toJson()});
  record["AIServiceType.laterModel"] = future;
  record["laterMember"] = Json{{"kept", true}};
  store->put(keys::kAllConversations, toJsonQString(record));
  for (const char *text : {"first start", "second start"}) {
    SCOPED_TRACE(text);
    // Only "first start" begins with 'f', so first is true on the first pass only.
    const bool first = text[0] == 'f';
    start();
    EXPECT_TRUE(state->historyKeptAsideKey().isEmpty()) << "nothing of it was left out";
    ASSERT_EQ(state->conversations().size(), 1u);
    // Only the known chatGPT conversation is shown: one at the first start, and two at the second
    // after the first pass added one; the unknown type's conversation is never counted here.
    EXPECT_EQ(state->conversations()[0].second.size(), first ? 1 : 2) << "its conversations are no chatGPT ones";
    run(state->startNewConversation());
    run(state->addMessage(message(QString::fromLatin1(text), MessageType::user)));
    quit();
    EXPECT_EQ(storedMember("AIServiceType.laterModel"), future) << "written back as it was";
    EXPECT_EQ(storedMember("laterMember"), (Json{{"kept", true}}));
    // Stored chatGPT lists grow 1 to 2 to 3 across the two passes while the unknown members stay
    // as they were.
    EXPECT_EQ(storedList(AIServiceType::chatGPT).size(), first ? 2 : 3);
  }
}

TEST_F(HistoryKeepingTest, AnEarlierRunsRecordThatDoesNotReadIsKeptAsideAndTheRunStillSaves) {
  putConversations({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "precious")}}});
  // A cut JSON text, so the earlier run's record does not read.
  const QString broken = QStringLiteral(R"({"AIServiceType.chatGPT":[{"id":"x")");
  store->put(keys::kUnsavedConversations, broken);
  // With the main record failing to read, the history is unavailable and this run's conversations
  // must go to a record of their own.
  store->setFailingKey(Op::Read, keys::kAllConversations);
  start();
  ASSERT_TRUE(state->historyUnavailable());
  EXPECT_TRUE(state->historyKeepsRun());
  run(state->startNewConversation());
  run(state->addMessage(message("this run", MessageType::user)));
  EXPECT_TRUE(*run(state->saveForQuit())->value) << "the run is written";
  // One aside copy of the unreadable earlier record is expected under this prefix.
  const QStringList asides = keysWith("conv_unsaved_unreadable_");
  ASSERT_EQ(asides.size(), 1);
  EXPECT_EQ(store->value(asides[0]), broken) << "the unreadable record, unchanged";
  EXPECT_TRUE(keptAsideUnder(*state, asides[0]));
  EXPECT_TRUE(store->value(keys::kUnsavedConversations).value_or(QString()).contains(QStringLiteral("this run")));
  state.reset();
  idle();

  SCOPED_TRACE("the earlier record cannot be read at all: the run goes to a "
               "record of its own, listed first");
  // Now the earlier run's record cannot be read either, so each of the next two runs should get a
  // fresh per-run record.
  store->setFailingKey(Op::Read, keys::kUnsavedConversations);
  for (const char *text : {"second run", "third run"}) {
    start();
    EXPECT_TRUE(state->historyUnavailable());
    EXPECT_TRUE(state->historyKeepsRun());
    run(state->startNewConversation());
    run(state->addMessage(message(QString::fromLatin1(text), MessageType::user)));
    EXPECT_TRUE(*run(state->saveForQuit())->value) << "the run is written";
    state.reset();
    idle();
  }
  const QStringList runs = keysWith(keys::kRunRecordPrefix);
  ASSERT_EQ(runs.size(), 2);
  const std::optional<QString> index = store->value(keys::kRunRecords);
  ASSERT_TRUE(index);
  for (const QString &key : runs) {
    EXPECT_TRUE(index->contains(key)) << "listed: " << key.toStdString();
    // The index naming the run records is written before any run record, so a run record is listed
    // before it first exists.
    EXPECT_LT(firstCall(Op::Write, QString::fromLatin1(keys::kRunRecords)), firstCall(Op::Write, key));
  }
  // The earlier record, which could not be read in these runs, stays untouched.
  EXPECT_TRUE(store->value(keys::kUnsavedConversations).value_or(QString()).contains(QStringLiteral("this run")))
      << "the earlier record, unwritten";

  SCOPED_TRACE("both read again: every kept run joins the history, and their "
               "records go");
  store->setFailingKey(Op::Read, keys::kUnsavedConversations, false);
  store->setFailingKey(Op::Read, keys::kAllConversations, false);
  // The first run record's removal is made to fail, to show what a second merge would do.
  store->setFailingKey(Op::Remove, runs[0]);
  start();
  idle();
  QStringList shown = firstMessages(AIServiceType::chatGPT);
  // Sorted, since only the set of merged conversations is checked, not their order.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (QStringList{"precious", "second run", "third run", "this run"}));
  EXPECT_FALSE(store->value(keys::kUnsavedConversations));
  EXPECT_FALSE(store->value(runs[1]));
  ASSERT_TRUE(store->value(runs[0])) << "its removal failed";

  SCOPED_TRACE("a run record merged before is never merged again: what was "
               "deleted stays deleted");
  const Conversation *merged = nullptr;
  // Picks the conversation that came from runs[0], whose removal failed: its stored text tells
  // whether it holds "second run" or "third run".
  for (const Conversation &c : state->conversations()[0].second)
    if (c.messages().value(0).content ==
        (store->value(runs[0])->contains(QStringLiteral("second run")) ? "second run" : "third run"))
      merged = &c;
  ASSERT_TRUE(merged);
  const Conversation doomed = *merged;
  run(state->deleteConversation(doomed));
  quit();
  // The next start finds runs[0] still stored; the deleted conversation must not return from it,
  // and its removal now succeeds.
  store->setFailingKey(Op::Remove, runs[0], false);
  start();
  idle();
  for (const Conversation &c : state->conversations()[0].second) EXPECT_NE(c.id(), doomed.id());
  EXPECT_FALSE(store->value(runs[0]));
  EXPECT_FALSE(store->value(keys::kRunRecords));
}

// The merge writes "conv_all", then removes "conv_unsaved": a cut between
// the two (the write fails, the process ends) leaves the run in its record.
// A removal that fails is retried, and the merge is never made twice: a
// conversation deleted after it stays deleted.
TEST_F(HistoryKeepingTest, AMergeIsMadeOnceAndACutBetweenItsWritesLosesNothing) {
  putConversations({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "precious")}}});
  // Makes this run's conversation go into the unsaved record, setting up the merge checked below.
  store->setFailingKey(Op::Read, keys::kAllConversations);
  start();
  run(state->startNewConversation());
  run(state->addMessage(message("unsaved run", MessageType::user)));
  quit();
  store->setFailingKey(Op::Read, keys::kAllConversations, false);
  // Snapshot of the unsaved record, to show that a failed merge leaves it unchanged.
  const QString unsaved = *store->value(keys::kUnsavedConversations);

  SCOPED_TRACE("cut: the merged record is not written");
  store->setFailingKey(Op::Write, keys::kAllConversations);
  start();
  // Reset without a quit: the merge's write failed and the state goes before anything else is
  // saved.
  state.reset(); // the process ends here
  idle();
  EXPECT_EQ(store->value(keys::kUnsavedConversations), unsaved) << "the run is still in its own record";
  EXPECT_EQ(firstMessages(AIServiceType::chatGPT), QStringList{"precious"});
  store->setFailingKey(Op::Write, keys::kAllConversations, false);

  SCOPED_TRACE("merged, but its record cannot be removed");
  store->setFailingKey(Op::Remove, keys::kUnsavedConversations);
  start();
  idle();
  // After the merge the unsaved run is listed before the earlier "precious".
  EXPECT_EQ(firstMessages(AIServiceType::chatGPT), (QStringList{"unsaved run", "precious"}));
  ASSERT_TRUE(store->value(keys::kUnsavedConversations));
  const QList<Conversation> merged = storedList(AIServiceType::chatGPT);
  // merged[0] is the conversation that came from the unsaved record, per the order checked above.
  run(state->deleteConversation(merged[0]));
  quit();
  EXPECT_EQ(firstMessages(AIServiceType::chatGPT), QStringList{"precious"});

  SCOPED_TRACE("the next start: the deleted conversation stays deleted");
  start();
  idle();
  EXPECT_EQ(firstMessages(AIServiceType::chatGPT), QStringList{"precious"});
  QStringList shown;
  for (const Conversation &c : state->getAllConversationsSorted()) shown << c.messages().value(0).content;
  EXPECT_EQ(shown, QStringList{"precious"});

  SCOPED_TRACE("the removal is retried until it succeeds");
  // The unsaved record is still present after the start, yet it was not merged again.
  EXPECT_TRUE(store->value(keys::kUnsavedConversations));
  store->setFailingKey(Op::Remove, keys::kUnsavedConversations, false);
  // At most six virtual minutes of retries, stopping as soon as the record is gone.
  for (int i = 0; i < 6 && store->value(keys::kUnsavedConversations); ++i) {
    time.advance(60s);
    idle();
  }
  EXPECT_FALSE(store->value(keys::kUnsavedConversations));
  run(state->startNewConversation());
  quit();
  // The history's marks, stored as one member of the main record, no longer name the unsaved
  // record once it has been removed.
  EXPECT_FALSE(storedMember(HistoryMarks::kMember).contains("conv_unsaved")) << "the mark goes once the record has gone";
  EXPECT_EQ(storedList(AIServiceType::chatGPT).size(), 2);
}

TEST_F(HistoryKeepingTest, ALegacyImportWhoseRemovalFailsIsNotImportedAgain) {
  Json legacy = Json::object();
  legacy["one"] = Json::array({message("legacy hello", MessageType::user).toJson()});
  legacy["two"] = Json::array({message("legacy other", MessageType::user).toJson()});
  store->put(keys::kLegacyConversations, toJsonQString(legacy));
  // The legacy record stays stored on every start, so each start could import it again.
  store->setFailingKey(Op::Remove, keys::kLegacyConversations);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    start();
    idle();
    // On the second start the second imported conversation is deleted; the third start must not
    // bring it back.
    if (i == 1) {
      // A deleted import does not come back either.
      const QList<Conversation> list = storedList(AIServiceType::chatGPT);
      ASSERT_EQ(list.size(), 2);
      run(state->deleteConversation(list[1]));
      idle();
    }
    quit();
    // Two conversations after the first import, one after the deletion, and still one on the third
    // start.
    EXPECT_EQ(firstMessages(AIServiceType::chatGPT).size(), i == 0 ? 2 : 1) << "imported once";
    EXPECT_TRUE(store->value(keys::kLegacyConversations));
  }
  store->setFailingKey(Op::Remove, keys::kLegacyConversations, false);
  start();
  idle();
  EXPECT_FALSE(store->value(keys::kLegacyConversations));
  EXPECT_EQ(firstMessages(AIServiceType::chatGPT).size(), 1);
  run(state->startNewConversation());
  quit();
  // Once the legacy record is removed, its mark leaves the stored marks too.
  EXPECT_FALSE(storedMember(HistoryMarks::kMember).contains("legacy_conversations")) << "the mark goes with the legacy record";
}

TEST_F(HistoryKeepingTest, AFailingReadIsToldOnceNotAtEveryRetry) {
  putConversations({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "precious")}}});
  store->setFailingKey(Op::Read, keys::kAllConversations);
  int told = 0;
  start();
  // Connected after start(), so the failure reported during the start is not counted; told counts
  // only later reports.
  QObject::connect(state.get(), &AppState::historyReadFailed, [&told] { ++told; });
  // Baseline for read calls, to show that scheduled retries go on reading afterwards.
  const int atStart = store->callCount(Op::Read, keys::kAllConversations);
  for (int i = 0; i < 5; ++i) {
    time.advance(60s);
    idle();
  }
  // Five virtual minutes must bring more than three further reads of the main record.
  EXPECT_GT(store->callCount(Op::Read, keys::kAllConversations), atStart + 3) << "the retries go on";
  EXPECT_EQ(told, 0) << "told at the first failure only";
  run(state->retryHistoryLoad());
  EXPECT_EQ(told, 1) << "a retry the user asked for answers";
}

TEST_F(HistoryKeepingTest, AnAccountDeletionEndsAHistoryReadInFlight) {
  putConversations({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "deleted account's")}}});
  store->setFailingKey(Op::Read, keys::kAllConversations);
  start();
  ASSERT_TRUE(state->historyUnavailable());
  store->setFailingKey(Op::Read, keys::kAllConversations, false);
  // probe starts the retry without driving it to the end, leaving a read in flight when the
  // deletion begins.
  auto retrying = probe(state->retryHistoryLoad()); // reads, then decodes off the loop
  EXPECT_FALSE(retrying->done);
  auto reset = probe(state->resetForAccountDeletion());
  // Drives short virtual timers until both the retry and the reset have finished.
  ASSERT_TRUE(driveShortTimers(time, [&] { return retrying->done && reset->done; }));
  idle();
  EXPECT_TRUE(state->conversations().empty()) << "the deleted account's conversations came back";
  EXPECT_FALSE(state->currentConversation());
  // No write of the main record means the retry's result was never saved over the deletion.
  EXPECT_EQ(store->callCount(Op::Write, keys::kAllConversations), 0);
  EXPECT_FALSE(state->historyUnavailable());
}

// A history whose sealed file fails its check, is cut, is gone or has a
// directory in its place, or whose data key is lost, never reads: no retry, one
// notice, what is left kept aside, and a new history that saves and reads back.
TEST_F(HistoryKeepingTest, AHistoryThatCanNeverBeReadIsKeptAsideOnceAndANewOneStarts) {
  struct Case {
    const char *name;
    // damage alters the sealed file or the data keys after the first write; fileLeft is whether
    // the damaged file is still in the folder afterwards.
    std::function<void(const QString &file, InMemoryBackend &dataKeys)> damage;
    bool fileLeft;
    bool keyLost = false;
  };
  const Case cases[] = {
      {"a flipped bit",
       [](const QString &file, InMemoryBackend &) {
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         QByteArray bytes = f.readAll();
         // Flips one bit in the file's middle byte so the file's check fails.
         bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
         f.seek(0);
         f.write(bytes);
       },
       true},
      {"a cut file", [](const QString &file, InMemoryBackend &) { QFile::resize(file, 40); }, true},
      {"a deleted file", [](const QString &file, InMemoryBackend &) { QFile::remove(file); }, false},
      {"a directory in its place",
       [](const QString &file, InMemoryBackend &) {
         QFile::remove(file);
         // Leaves a directory where the file was, so a file read at that path fails.
         QDir().mkdir(file);
       },
       false},
      {"the data key gone",
       [](const QString &, InMemoryBackend &dataKeys) { test::settle(dataKeys.remove(FileBackedSecretStore::kDataKeyName)); },
       true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    store = std::make_shared<InMemoryBackend>();
    auto dataKeys = std::make_shared<InMemoryBackend>();
    // An empty answer of this keyring is final, as an unlocked collection's is.
    dataKeys->setAbsenceKnown(true);
    auto sealed = std::make_shared<FileBackedSecretStore>(store, dataKeys, folder.path(), 64);
    EnhancedSecureStorage::setBackend(sealed);
    QList<Conversation> stored;
    for (int i = 0; i < 3; ++i) stored << chat(AIServiceType::chatGPT, QStringLiteral("stored %1").arg(i));
    // Writes three conversations through the sealed store, so that exactly one file appears in the
    // folder.
    ASSERT_TRUE(*run(EnhancedSecureStorage::setString(QString::fromLatin1(keys::kAllConversations),
                                                      ConversationsText::encodeText({{AIServiceType::chatGPT, stored}})))
                     ->value);
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    k.damage(folder.path() + QLatin1Char('/') + files[0], *dataKeys);
    // A new start: nothing of the data key is held from the write.
    EnhancedSecureStorage::setBackend(std::make_shared<FileBackedSecretStore>(store, dataKeys, folder.path(), 64));

    int told = 0;
    // Built directly instead of through start() so the failure signal is connected before
    // initialize() reads.
    state = std::make_unique<AppState>(dependencies());
    QObject::connect(state.get(), &AppState::historyReadFailed, [&told] { ++told; });
    run(state->initialize());
    EXPECT_FALSE(state->historyUnavailable());
    EXPECT_TRUE(state->conversations().empty());
    const QString aside = state->historyKeptAsideKey();
    ASSERT_TRUE(aside.startsWith(QLatin1String(keys::kUnreadableConversationsPrefix))) << aside.toStdString();
    // The main store still holds the aside entry that refers to the damaged history.
    EXPECT_TRUE(store->value(aside)) << "the reference is kept";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), k.fileLeft ? 1 : 0) << "and what is left of its file";
    EXPECT_TRUE(keptAsideUnder(*state, aside));
    const int reads = store->callCount(Op::Read, keys::kAllConversations);
    time.advance(5min);
    idle();
    // Five virtual minutes bring no further read of the main record.
    EXPECT_EQ(store->callCount(Op::Read, keys::kAllConversations), reads) << "no retry reads it again";
    EXPECT_EQ(told, 0);

    run(state->startNewConversation());
    run(state->addMessage(message("a new history", MessageType::user)));
    if (k.keyLost) {
      // Files sealed with the lost key remain (the kept one), so no new key
      // is made: the new history is not saved, and the state says so.
      EXPECT_FALSE(*run(state->saveForQuit())->value);
      EXPECT_FALSE(state->saveFailure().isEmpty());
      state.reset();
      idle();
      continue;
    }
    EXPECT_TRUE(*run(state->saveForQuit())->value);
    state.reset();
    idle();
    const QStringList kept = QDir(folder.path()).entryList(QDir::Files);
    // The folder holds the new history's file as well as any damaged one left.
    EXPECT_GE(kept.size(), k.fileLeft ? 2 : 1) << "the kept file stays";
    start();
    // The second start shows nothing newly kept aside, as the notice was given once.
    EXPECT_TRUE(state->historyKeptAside().empty()) << "told once";
    ASSERT_EQ(state->conversations().size(), 1u);
    ASSERT_EQ(state->conversations()[0].second.size(), 1);
    EXPECT_EQ(state->conversations()[0].second[0].messages().value(0).content, QStringLiteral("a new history"));
    state->dispose();
    idle();
    state.reset();
    // Puts the plain in-memory store back as the backend after the case.
    EnhancedSecureStorage::setBackend(store);
  }
}
