/*
 * Drives AppState's start-up load and its saving paths through the AppStateTest fixture, which
 * supplies a store, a fake service factory, a controllable clock and helpers such as start, run,
 * idle and storedList. Most tests seed records in the store, make one key fail for reads or
 * writes, start the state, then check what it holds and what reached the store. Saves are
 * debounced, so tests advance the fake clock or call idle before reading the store. Tests that
 * start the state twice dispose or reset the first one in between.
 */
#include "app_state_load_cases.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

// Each case gets a new InMemoryBackend installed as EnhancedSecureStorage's backend and a new
// FakeFactory, so no record or count leaks from the case before.
TEST_F(AppStateTest, LoadsStoredRecordsTolerantly) {
  const Conversation a = chat(AIServiceType::chatGPT, "first question", "A");
  const Conversation b = chat(AIServiceType::claude, "second question", "B");
  for (const LoadCase &c : appStateLoadCases(a, b)) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    factory = FakeFactory();
    // Put turns the Latin-1 key into a QString and writes straight to the store before start, so
    // the state finds the record on its first read.
    c.stored([this](const char *key, const QString &value) { store->put(QString::fromLatin1(key), value); });
    start();
    EXPECT_TRUE(state->isInitialized());
    c.check(*state, factory);
    // Dispose, let pending work finish, then destroy, so the next case starts with no live state.
    state->dispose();
    idle();
    state.reset();
  }
}

TEST_F(AppStateTest, RegeneratesDefaultTitlesOnlyForChatsWithMessages) {
  Conversation withMessages = chat(AIServiceType::chatGPT, "How do I bake bread at home?", "ChatGPT Chat");
  // Created without messages, then given the same placeholder title as withMessages, so the two
  // differ only in having a message.
  Conversation empty = Conversation::create(AIServiceType::chatGPT);
  Conversation::Changes changes;
  changes.title = QStringLiteral("ChatGPT Chat");
  empty = empty.copyWith(changes);
  putConversations({{AIServiceType::chatGPT, {withMessages, empty}}});
  start();
  const QList<Conversation> &list = state->conversations()[0].second;
  // The retitled conversation keeps its lastModified, so its place in time order is unchanged; the
  // empty one keeps both title and time.
  EXPECT_NE(list[0].title(), QStringLiteral("ChatGPT Chat"));
  EXPECT_EQ(list[0].lastModified(), withMessages.lastModified()) << "a new title is no change of the user's";
  EXPECT_EQ(list[1].title(), QStringLiteral("ChatGPT Chat"));
  EXPECT_EQ(list[1].lastModified(), empty.lastModified());
  time.advance(500ms); // the debounced save
  idle();
  // storedAt reads the store, so this proves the new title was written, not only shown.
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).title(), list[0].title()) << "the new titles are saved";
}

TEST_F(AppStateTest, ImportsTheLegacyRecordAndRemovesItOnlyAfterAConfirmedWrite) {
  const Conversation existing = chat(AIServiceType::claude, "kept");
  putConversations({{AIServiceType::claude, {existing}}});
  ChatMessage ai = message("answer", MessageType::ai);
  ai.aiService = *makeRecord(AIServiceType::claude);
  // The legacy record maps keys to message arrays: one holds a user message and a claude reply,
  // two a user message followed by a number, three a lone string. By the checks below, one becomes
  // a claude conversation of two messages, two keeps its one readable message under chatGPT, and
  // three yields none.
  Json legacy = Json::object();
  legacy["one"] = Json::array({message("hello", MessageType::user).toJson(), ai.toJson()});
  legacy["two"] = Json::array({message("other", MessageType::user).toJson(), 5});
  legacy["three"] = Json::array({"not a message"});
  const QString legacyText = toJsonQString(legacy);

  SCOPED_TRACE("the write fails: the legacy keys stay");
  store->put(keys::kLegacyConversations, legacyText);
  store->put(keys::kChatHistory, QStringLiteral("old"));
  // With writes of the history failing, the import cannot be confirmed, so both legacy keys must
  // remain for a later start.
  store->setFailingKey(Op::Write, keys::kAllConversations);
  start();
  EXPECT_TRUE(store->value(keys::kLegacyConversations));
  EXPECT_TRUE(store->value(keys::kChatHistory));
  state->dispose();
  idle();
  state.reset();

  SCOPED_TRACE("the write succeeds: appended after the existing ones, legacy keys removed");
  // false clears the failure; the same store, still holding both legacy keys, is read by the
  // second start.
  store->setFailingKey(Op::Write, keys::kAllConversations, false);
  start();
  EXPECT_FALSE(store->value(keys::kLegacyConversations));
  EXPECT_FALSE(store->value(keys::kChatHistory));
  // storedList reads the store, so these checks prove the merged record was written; the imported
  // claude conversation follows the existing one.
  const QList<Conversation> claude = storedList(AIServiceType::claude);
  ASSERT_EQ(claude.size(), 2);
  EXPECT_EQ(claude[0].id(), existing.id());
  EXPECT_EQ(claude[1].messages().size(), 2);
  const QList<Conversation> gpt = storedList(AIServiceType::chatGPT);
  ASSERT_EQ(gpt.size(), 1);
  EXPECT_EQ(gpt[0].messages().size(), 1);
}

TEST_F(AppStateTest, AFailedReadAtStartNeverOverwritesTheStoredHistoryAndRecovers) {
  const Conversation stored = chat(AIServiceType::chatGPT, "precious");
  putConversations({{AIServiceType::chatGPT, {stored}}});
  const QString before = *store->value(keys::kAllConversations);
  // Reads of the history fail at start, so the state marks it unavailable and shows an empty list
  // instead of taking the store for empty.
  store->setFailingKey(Op::Read, keys::kAllConversations);
  start();
  EXPECT_TRUE(state->historyUnavailable());
  EXPECT_TRUE(state->conversations().empty());

  // The user goes on: a new conversation, a message, quit-time save.
  run(state->startNewConversation());
  run(state->addMessage(message("new one", MessageType::user)));
  idle();
  // value is the save's outcome: true although the history key gets no write, because the run's
  // conversations go to kUnsavedConversations.
  const auto saved = run(state->saveNow());
  EXPECT_TRUE(*saved->value) << "the run's conversations are written to a record of their own";
  EXPECT_EQ(*store->value(keys::kAllConversations), before) << "the unread record is left alone";
  EXPECT_EQ(store->callCount(Op::Write, keys::kAllConversations), 0);
  EXPECT_TRUE(store->value(keys::kUnsavedConversations).value_or(QString()).contains(QStringLiteral("new one")));

  // The store recovers; the next scheduled read finds the history.
  store->setFailingKey(Op::Read, keys::kAllConversations, false);
  // The clock is moved forward and then stepped through short timers until the state reports the
  // history available; the assertion fails if the re-read never comes.
  time.advance(2s);
  ASSERT_TRUE(driveShortTimers(time, [this] { return !state->historyUnavailable(); }));
  idle();
  EXPECT_FALSE(state->historyUnavailable());
  const QList<Conversation> list = storedList(AIServiceType::chatGPT);
  // After the merge the new conversation is first and the stored one second, and the separate
  // unsaved record is deleted.
  ASSERT_EQ(list.size(), 2) << "both the stored and the new conversation are kept";
  EXPECT_EQ(list[1].id(), stored.id());
  EXPECT_EQ(list[0].messages().value(0).content, QStringLiteral("new one"));
  EXPECT_FALSE(store->value(keys::kUnsavedConversations)) << "merged: its own record goes";
}

TEST_F(AppStateTest, ARunThatCouldNotReadTheHistoryKeepsItsConversationsForTheNextStart) {
  const Conversation stored = chat(AIServiceType::chatGPT, "precious");
  putConversations({{AIServiceType::chatGPT, {stored}}});
  store->setFailingKey(Op::Read, keys::kAllConversations);
  QStringList runs;
  for (const char *text : {"first run", "second run"}) {
    SCOPED_TRACE(text);
    start();
    ASSERT_TRUE(state->historyUnavailable());
    run(state->startNewConversation());
    run(state->addMessage(message(QString::fromLatin1(text), MessageType::user)));
    // saveForQuit must report success although the history cannot be read; the run's conversation
    // goes to the unsaved record.
    EXPECT_TRUE(*run(state->saveForQuit())->value) << "the quit keeps them";
    state.reset(); // destroyed, as at quit
    idle();
    runs << QString::fromLatin1(text);
  }
  // The store reads again: both runs' conversations join the stored one.
  store->setFailingKey(Op::Read, keys::kAllConversations, false);
  start();
  idle();
  EXPECT_FALSE(state->historyUnavailable());
  QStringList firstMessages;
  for (const Conversation &c : storedList(AIServiceType::chatGPT)) firstMessages << c.messages().value(0).content;
  // Newest first: the second run's conversation before the first run's, both before the stored
  // one, so the second run added to the unsaved record instead of replacing it.
  EXPECT_EQ(firstMessages, (QStringList{"second run", "first run", "precious"}));
  EXPECT_FALSE(store->value(keys::kUnsavedConversations));
}

TEST_F(AppStateTest, AHistoryThatReadsButDoesNotDecodeIsKeptAsideBeforeAnythingIsWritten) {
  // JSON cut off inside an object: the read succeeds but decoding fails.
  const QString broken = QStringLiteral(R"({"AIServiceType.chatGPT":[{"id":"x","title":)");
  store->put(keys::kAllConversations, broken);
  SCOPED_TRACE("keeping it aside fails: nothing is written, the history is unavailable");
  // Every write fails, so copying the bytes aside fails too; the state then keeps the history
  // unavailable and records no kept-aside key.
  store->setFailing(Op::Write);
  start();
  EXPECT_TRUE(state->historyUnavailable());
  EXPECT_TRUE(state->historyKeptAsideKey().isEmpty());
  run(state->startNewConversation());
  EXPECT_FALSE(*run(state->saveForQuit())->value) << "every write fails";
  // The unreadable record is still byte for byte what was stored.
  EXPECT_EQ(*store->value(keys::kAllConversations), broken);
  state.reset();
  idle();

  SCOPED_TRACE("kept aside: the run goes on with an empty history");
  store->setFailing(Op::Write, false);
  // With writes working, the bytes go to a key starting with kUnreadableConversationsPrefix before
  // anything else is written, and the run goes on with an empty history.
  start();
  EXPECT_FALSE(state->historyUnavailable());
  const QString aside = state->historyKeptAsideKey();
  ASSERT_TRUE(aside.startsWith(QLatin1String(keys::kUnreadableConversationsPrefix))) << aside.toStdString();
  EXPECT_EQ(store->value(aside), broken) << "the unreadable bytes, unchanged";
  run(state->startNewConversation());
  idle();
  // The new conversation now replaces the broken record under the history key, while the copy kept
  // aside remains.
  EXPECT_EQ(storedList(AIServiceType::chatGPT).size(), 1);
  EXPECT_EQ(store->value(aside), broken) << "never deleted";
}

TEST_F(AppStateTest, SettingsThatCouldNotBeReadAreNotWrittenOverAndChangesMergeOnceTheyRead) {
  UserSettings stored;
  stored.fontSize = 20;
  stored.linkedEmail = QStringLiteral("user@example.test");
  stored.isEmailVerified = true;
  stored.imageVariants = 3;
  store->put(keys::kSettingsData, toJsonQString(stored.toJson()));
  // Settings reads fail at start, so the stored values, all different from the defaults, are not
  // seen.
  store->setFailingKey(Op::Read, keys::kSettingsData);
  start();
  EXPECT_TRUE(state->settingsUnavailable());
  UserSettings changed = state->settings();
  changed.isDarkMode = true;
  // The change applies in memory only; writing defaults plus the change would replace the unread
  // record.
  run(state->updateSettings(changed));
  EXPECT_TRUE(state->settings().isDarkMode) << "shown at once";
  EXPECT_EQ(store->callCount(Op::Write, keys::kSettingsData), 0) << "the defaults never go over the stored record";

  letTheSettingsReadAgain();
  ASSERT_FALSE(state->settingsUnavailable());
  idle();
  // Once the settings read, the result is the stored record with only isDarkMode changed, both in
  // memory and in the store.
  UserSettings expected = stored;
  expected.isDarkMode = true;
  EXPECT_EQ(state->settings(), expected);
  EXPECT_EQ(UserSettings::fromJson(*parseJsonObject(*store->value(keys::kSettingsData))), expected);
}

TEST_F(AppStateTest, DestroyingTheStateWithAPendingSaveStillWritesIt) {
  start();
  run(state->startNewConversation());
  idle();
  run(state->addMessage(message("last words", MessageType::user))); // debounced
  state.reset();                                                    // the destructor, not a live object disposed
  // The destructor's write lands only as the fake clock runs, so the check polls the stored list
  // until the message is there.
  ASSERT_TRUE(driveShortTimers(time, [this] {
    const QList<Conversation> list = storedList(AIServiceType::chatGPT);
    return !list.isEmpty() && list[0].messages().size() == 1;
  }));
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages()[0].content, QStringLiteral("last words"));
}

TEST_F(AppStateTest, AFailedSaveLeavesTheEarlierRecordAndTheNextSaveWrites) {
  putConversations({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "old")}}});
  start();
  const QString before = *store->value(keys::kAllConversations);
  store->setFailingKey(Op::Write, keys::kAllConversations);
  run(state->startNewConversation());
  idle();
  // The debounced save after the new conversation failed, so the store still holds the record from
  // before it.
  EXPECT_EQ(*store->value(keys::kAllConversations), before);
  // saveNow reports the failure as false; once writes work again the next saveNow writes both
  // conversations.
  EXPECT_FALSE(*run(state->saveNow())->value);
  store->setFailingKey(Op::Write, keys::kAllConversations, false);
  EXPECT_TRUE(*run(state->saveNow())->value);
  EXPECT_EQ(storedList(AIServiceType::chatGPT).size(), 2);
}

TEST_F(AppStateTest, DebouncedSavesCoalesceAndDisposeWritesAPendingOne) {
  start();
  run(state->startNewConversation());
  idle();
  // Empties the call log so the count and the timestamp below start from here.
  store->clearCalls();
  const qint64 t0 = time.nowMillis();
  // Ten messages 100 ms apart each restart the 500 ms wait; the last request is at t0+900, so the
  // write falls due at t0+1400: none at t0+1399, exactly one at t0+1400.
  for (int i = 0; i < 10; ++i) {
    run(state->addMessage(message(QString::number(i), MessageType::user)));
    time.advance(100ms);
  }
  pumpEvents();
  EXPECT_EQ(store->callCount(Op::Write, keys::kAllConversations), 0);
  time.advance(399ms);
  idle();
  EXPECT_EQ(store->callCount(Op::Write, keys::kAllConversations), 0) << "not before 500 ms after the last request";
  time.advance(1ms);
  idle();
  ASSERT_EQ(store->callCount(Op::Write, keys::kAllConversations), 1);
  EXPECT_EQ(store->calls().back().atMillis - t0, 1400);
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().size(), 10);

  run(state->addMessage(message("last", MessageType::user)));
  // dispose writes the pending save at once instead of waiting out the debounce, and stops
  // notifications afterwards.
  state->dispose();
  idle();
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().size(), 11) << "dispose writes the pending save";
  const int before = notifications;
  state->notifyListeners();
  EXPECT_EQ(notifications, before) << "nobody hears a disposed state";
}

TEST_F(AppStateTest, SaveNowWaitsForTheWriteAlreadyRunningAndEndsWithTheLatestState) {
  start();
  run(state->startNewConversation());
  run(state->addMessage(message("one", MessageType::user)));
  state->saver().save(state->conversations()); // a write in flight
  run(state->addMessage(message("two", MessageType::user)));
  // saveNow waits for the write already running, then writes the list holding both messages,
  // leaving the saver idle.
  const auto done = run(state->saveNow());
  EXPECT_TRUE(*done->value);
  EXPECT_FALSE(state->saver().isBusy());
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().size(), 2);
}
