/*
 * Tests the conversation store on its own, over the fixture's scripted store and virtual time. The
 * cases cover retries after failed reads, forget() stopping writes until the next load, replies
 * routed by conversation id, and the next load reusing an earlier read. make() builds the store on
 * the fixture's timers and counts its historyReadFailed signals. TearDown disposes the store and
 * waits until its saver is no longer busy before the fixture below is torn down.
 */
#include "app_state_load_cases.h"

#include "providers/conversation_store.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

class ConversationStoreTest : public AppStateTest {
protected:
  void TearDown() override {
    if (conversations) {
      conversations->dispose();
      driveShortTimers(time, [this] { return !conversations->saver().isBusy(); });
      conversations.reset();
    }
    AppStateTest::TearDown();
  }

  ConversationStore &make() {
    conversations = std::make_unique<ConversationStore>(time.timers());
    QObject::connect(conversations.get(), &ConversationStore::historyReadFailed, [this] { ++readFailures; });
    return *conversations;
  }

  std::unique_ptr<ConversationStore> conversations;
  int readFailures = 0;
};

ChatMessage aiReply(const QString &content) { return message(content, MessageType::ai); }

} // namespace

TEST_F(ConversationStoreTest, AFailedReadIsRetriedAfter2Then5Then15SecondsUntilItReads) {
  const Conversation stored = chat(AIServiceType::chatGPT, "precious");
  putConversations({{AIServiceType::chatGPT, {stored}}});
  store->setFailingKey(Op::Read, keys::kAllConversations);
  ConversationStore &c = make();
  run(c.load());
  EXPECT_TRUE(c.isUnavailable());
  EXPECT_EQ(readFailures, 1);

  // Each delay is checked twice: 1 ms short of it no new failure has come, and at it one more
  // comes. readFailures is 1 after the load and 2 once the 2 s retry has failed, hence 1 + (delay
  // == 5s).
  for (const auto delay : {2s, 5s}) {
    SCOPED_TRACE(delay.count());
    time.advance(delay - 1ms);
    pumpEvents();
    EXPECT_EQ(readFailures, 1 + (delay == 5s)) << "not read again before its time";
    const int before = readFailures;
    time.advance(1ms);
    ASSERT_TRUE(driveShortTimers(time, [&] { return readFailures > before; }));
  }
  // With reads allowed again, the retry 15 s later reads the record; readFailures stays at 3: the
  // load, the 2 s and the 5 s retries.
  store->setFailingKey(Op::Read, keys::kAllConversations, false);
  time.advance(15s);
  ASSERT_TRUE(driveShortTimers(time, [&] { return c.isLoaded(); }));
  EXPECT_EQ(readFailures, 3);
  ASSERT_EQ(c.lists().size(), 1u);
  ASSERT_EQ(c.lists()[0].second.size(), 1);
  EXPECT_EQ(c.lists()[0].second[0].id(), stored.id());
}

TEST_F(ConversationStoreTest, AForgottenStoreWritesNothingUntilItIsLoadedAgain) {
  ConversationStore &c = make();
  run(c.load());
  run(c.startConversation(AIServiceType::claude));
  EXPECT_TRUE(*run(c.saveNow())->value);
  const int writes = store->callCount(Op::Write, keys::kAllConversations);
  ASSERT_GT(writes, 0);

  // After forget(), an append, an urgent save, saveNow, a second's wait and clear() all leave the
  // write count where it was and leave no unsaved copy.
  c.forget();
  c.appendToOpen(message("after the deletion began", MessageType::user));
  c.scheduleSave(/*urgent=*/true);
  run(c.saveNow());
  time.advance(1s);
  run(c.clear());
  EXPECT_EQ(store->callCount(Op::Write, keys::kAllConversations), writes);
  EXPECT_FALSE(store->value(keys::kUnsavedConversations));
  EXPECT_TRUE(c.lists().empty());
  EXPECT_FALSE(c.open());

  run(c.load());
  ASSERT_TRUE(c.isLoaded());
  run(c.startConversation(AIServiceType::claude));
  EXPECT_TRUE(*run(c.saveNow())->value);
  // Two conversations: the one written before forget() was still in the record the new load read,
  // and the new one joins it.
  EXPECT_EQ(storedList(AIServiceType::claude).size(), 2) << "loaded anew, it writes again";
}

TEST_F(ConversationStoreTest, RepliesGoToTheNamedConversationWhicheverIsOpen) {
  ConversationStore &c = make();
  run(c.load());
  run(c.startConversation(AIServiceType::chatGPT));
  const QString asked = c.open()->id();
  c.appendToOpen(message("question", MessageType::user));
  // An empty ai message stands as the placeholder that the first reply replaces.
  c.appendToOpen(aiReply(QString()));
  run(c.startConversation(AIServiceType::chatGPT));
  const QString other = c.open()->id();
  c.appendToOpen(message("unanswered", MessageType::user));

  struct Case {
    const char *name;
    QString id;
    QList<ChatMessage> replies;
    bool replaced;
    QStringList contents; // of the named conversation afterwards
  };
  // The rows run in order on the same store, so each sees what the one before did: the third
  // expects the "late" the second added, and the fourth names an id find() does not know, so its
  // contents stay empty.
  const Case cases[] = {
      {"the placeholder becomes the first reply, the rest follow",
       asked,
       {aiReply("one"), aiReply("two")},
       true,
       {"question", "one", "two"}},
      {"after a user message the reply is added", other, {aiReply("late")}, true, {"unanswered", "late"}},
      {"no replies: nothing changes", other, {}, false, {"unanswered", "late"}},
      {"an unknown id: nothing changes", QStringLiteral("gone"), {aiReply("lost")}, false, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c.replaceLastAiMessage(k.id, k.replies), k.replaced);
    QStringList contents;
    if (const Conversation *found = c.find(k.id))
      for (const ChatMessage &m : found->messages()) contents << m.content;
    EXPECT_EQ(contents, k.contents);
    EXPECT_EQ(c.open()->id(), other) << "the open conversation stays open";
    EXPECT_EQ(c.open()->messages(), c.find(other)->messages()) << "the open copy follows its entry";
  }
  EXPECT_TRUE(c.appendTo(asked, aiReply("variant")));
  EXPECT_EQ(c.find(asked)->messages().back().content, QStringLiteral("variant"));
  EXPECT_FALSE(c.appendTo(QStringLiteral("gone"), aiReply("lost")));
}

TEST_F(ConversationStoreTest, TheNextLoadTakesWhatWasReadAheadAndAClearDropsIt) {
  const Conversation first = chat(AIServiceType::claude, "read ahead");
  putConversations({{AIServiceType::claude, {first}}});
  ConversationStore &c = make();
  // One read ahead of load; load uses it without reading again, and readAhead on a loaded store
  // reads nothing.
  c.readAhead();
  pumpEvents();
  EXPECT_EQ(store->callCount(Op::Read, keys::kAllConversations), 1);
  run(c.load());
  ASSERT_TRUE(c.isLoaded());
  EXPECT_EQ(store->callCount(Op::Read, keys::kAllConversations), 1) << "the record was read twice";
  ASSERT_EQ(c.lists().size(), 1u);
  ASSERT_EQ(c.lists()[0].second.size(), 1);
  EXPECT_EQ(c.lists()[0].second[0].id(), first.id());
  c.readAhead();
  pumpEvents();
  EXPECT_EQ(store->callCount(Op::Read, keys::kAllConversations), 1) << "a loaded store read ahead again";

  // What was read before a clear is never what the next load shows (the
  // stored data deleted, as when the account goes).
  c.forget();
  run(c.clear());
  // A read ahead between two clears; the second clear must drop it, or the load below would show
  // the record as it stood before "after the clear" was put.
  c.readAhead();
  const Conversation second = chat(AIServiceType::claude, "after the clear");
  run(c.clear());
  putConversations({{AIServiceType::claude, {second}}});
  run(c.load());
  ASSERT_TRUE(c.isLoaded());
  ASSERT_EQ(c.lists().size(), 1u);
  ASSERT_EQ(c.lists()[0].second.size(), 1);
  EXPECT_EQ(c.lists()[0].second[0].id(), second.id());
}
