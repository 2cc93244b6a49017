// The history's records at their edges, one rule for each: nothing the user
// saw is lost or comes back. A record of changes that does not read is never
// written over, one taken in is never taken in twice, which copy is newer is
// decided by the order of the writes, a reply that ended is whole after a
// kill, and the user's retry takes the scheduled retry's road.
#include "providers/recent_changes.h"
#include "saving_fixture.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

class HistoryRecordsTest : public SavingTest {
protected:
  static QString recentText(const QList<Conversation> &conversations, quint64 sequence, const QStringList &removed = {}) {
    RecentChanges::Record record;
    record.conversations = {{AIServiceType::chatGPT, conversations}};
    record.removed = removed;
    record.sequence = sequence;
    return RecentChanges::encode(record);
  }

  QStringList keysWith(const char *prefix) const {
    QStringList out;
    for (auto it = store->items().begin(); it != store->items().end(); ++it)
      if (it.key().startsWith(QLatin1String(prefix))) out << it.key();
    return out;
  }

  // The first message of every conversation shown, in the order shown.
  QStringList shown() const {
    QStringList out;
    for (const Conversation &c : state->getAllConversationsSorted()) out << c.messages().value(0).content;
    return out;
  }

  // The shown conversation whose first message is first.
  Conversation shownWith(const QString &first) const {
    for (const Conversation &c : state->getAllConversationsSorted())
      if (c.messages().value(0).content == first) return c;
    ADD_FAILURE() << "no conversation shown begins with " << first.toStdString();
    return Conversation::create(AIServiceType::chatGPT);
  }

  // Sends text and lets one streamed piece reach the store (a reply is
  // saved on a half-second schedule).
  std::shared_ptr<ScriptedService::Call> streamPiece(const QString &text, const QString &piece) {
    beginSend(text);
    auto call = factory.services.back()->lastCall();
    call->controller->add(piece);
    pumpEvents();
    time.advance(1s);
    idle();
    return call;
  }

  // Ends the state as a quit does, and every request it left open.
  void stop() {
    state->dispose();
    idle();
    state.reset();
    for (auto &service : factory.services)
      for (auto &call : service->calls) call->controller->close();
    pumpEvents();
  }
};

} // namespace

TEST_F(HistoryRecordsTest, ARecordOfChangesThatDoesNotReadIsNeverWrittenOverAndKeptAsideWhenItCannotBeRead) {
  const Conversation stored = chat(AIServiceType::chatGPT, "stored");
  const QString whole = recentText({chat(AIServiceType::chatGPT, "only in the record of changes")}, 3);
  struct Case {
    const char *name;
    QString text;
    bool failsOnce; // the read fails at the first start, then reads
  };
  const std::vector<Case> cases{
      {"a read that fails once", whole, true},
      {"cut", whole.left(whole.size() / 2), false},
      {"not JSON", QStringLiteral("not JSON at all"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<InMemoryBackend>();
    install();
    putConversations({{AIServiceType::chatGPT, {stored}}});
    store->put(keys::kRecentConversations, c.text);
    store->put(keys::kSelectedServiceName, nameOf(AIServiceType::chatGPT));
    if (c.failsOnce) store->setFailingKey(Op::Read, keys::kRecentConversations);
    start();
    idle();
    streamPiece("this run", "half a reply");
    run(state->saveNow());
    const QStringList asides = keysWith("conv_recent_unreadable_");
    if (c.failsOnce) {
      EXPECT_EQ(store->value(keys::kRecentConversations), c.text) << "never written over meanwhile";
      EXPECT_TRUE(asides.isEmpty());
    } else {
      ASSERT_EQ(asides.size(), 1);
      EXPECT_EQ(store->value(asides[0]), c.text) << "kept unchanged";
      EXPECT_TRUE(keptAsideUnder(*state, asides[0]));
    }
    store->setFailingKey(Op::Read, keys::kRecentConversations, false);
    killAndStart();
    if (c.failsOnce) EXPECT_EQ(shown(), (QStringList{"this run", "only in the record of changes", "stored"}));
    else EXPECT_EQ(shown(), (QStringList{"this run", "stored"}));
    stop();
  }
}

TEST_F(HistoryRecordsTest, ARecordOfChangesTakenInIsNeverTakenInAgainWhenItsRemovalFails) {
  const Conversation stored = chat(AIServiceType::chatGPT, "stored");
  const Conversation recent = chat(AIServiceType::chatGPT, "from the record of changes");
  // Written by this version (numbered) and by an earlier one (not).
  for (const quint64 sequence : {quint64(7), quint64(0)}) {
    SCOPED_TRACE(sequence);
    store = std::make_shared<InMemoryBackend>();
    install();
    putConversations({{AIServiceType::chatGPT, {stored}}});
    store->put(keys::kRecentConversations, recentText({recent}, sequence));
    store->setFailingKey(Op::Remove, keys::kRecentConversations);
    startWith(AIServiceType::chatGPT);
    ASSERT_TRUE(driveShortTimers(time, [&] { return storedList(AIServiceType::chatGPT).size() == 2; }));
    EXPECT_TRUE(store->value(keys::kRecentConversations)) << "its removal failed";

    run(state->deleteConversation(shownWith("from the record of changes")));
    run(state->togglePinConversation(shownWith("stored")));
    restart();
    EXPECT_EQ(shown(), QStringList{"stored"}) << "the deleted conversation stays deleted";
    EXPECT_TRUE(shownWith("stored").isPinned()) << "the pin holds";
    stop();
  }
}

TEST_F(HistoryRecordsTest, WhichCopyIsNewerIsDecidedByTheOrderOfTheWritesNotTheClock) {
  VirtualClock &clock = time.timers().virtualClock();
  for (const std::chrono::hours shift : {-1h, 24h}) {
    SCOPED_TRACE(shift.count());
    store = std::make_shared<InMemoryBackend>();
    install();
    putConversations({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "kept"), big("large")}}});
    startWith(AIServiceType::chatGPT);
    run(state->switchToConversation(shownWith("kept")));
    run(state->addMessage(message("written whole", MessageType::user)));
    ASSERT_TRUE(*run(state->saveNow())->value);

    // The clock is corrected; the whole record no longer fits, the changes do.
    clock.setWallStart(clock.wallMicros() - clock.elapsed() + std::chrono::microseconds(shift).count());
    disk->room = 4000;
    run(state->addMessage(message("after the clock moved", MessageType::user)));
    EXPECT_TRUE(*run(state->saveForQuit())->value);
    stop();
    disk->room.reset();
    start();
    idle();
    const Conversation kept = shownWith("kept");
    ASSERT_EQ(kept.messages().size(), 3);
    EXPECT_EQ(kept.messages()[2].content, QStringLiteral("after the clock moved"));
    stop();
  }
}

TEST_F(HistoryRecordsTest, AReplyThatEndedIsWholeAfterAKillDuringTheWholeWrite) {
  QList<Conversation> history;
  for (int i = 0; i < 20; ++i) history.push_back(chat(AIServiceType::chatGPT, QStringLiteral("stored %1").arg(i)));
  putConversations({{AIServiceType::chatGPT, history}});
  startWith(AIServiceType::chatGPT);
  disk->slowKey = QString::fromLatin1(keys::kAllConversations);
  disk->slowWrite = 60s; // the whole write outlasts the process
  beginSend("question");
  auto call = factory.services.back()->lastCall();
  call->controller->add("Half an answer");
  const auto recentHolds = [&](const char *text) {
    return store->value(keys::kRecentConversations).value_or(QString()).contains(QLatin1String(text));
  };
  ASSERT_TRUE(driveShortTimers(time, [&] { return recentHolds("Half an answer"); })) << "saved mid-stream";
  call->controller->add(" and its end.");
  call->controller->close();
  ASSERT_TRUE(driveShortTimers(time, [&] { return !state->isSendingMessage(); }));
  EXPECT_TRUE(waitUntil([&] { return recentHolds("Half an answer and its end.\""); })) << "the ended reply, at once";
  killAndStart();
  EXPECT_EQ(open().messages().back().content, QStringLiteral("Half an answer and its end."));
}

TEST_F(HistoryRecordsTest, TheRetryButtonStoresTheChangesInTheirOwnRecordFirstAsTheScheduledRetryDoes) {
  putConversations({{AIServiceType::chatGPT, {big("precious")}}});
  disk->room = 4000;
  startWith(AIServiceType::chatGPT);
  run(state->startNewConversation());
  run(state->addMessage(message("today's question", MessageType::user)));
  ASSERT_TRUE(driveShortTimers(time, [&] { return !state->saveFailure().isEmpty(); }));
  idle();
  ASSERT_FALSE(store->value(keys::kRecentConversations));
  state->retrySave();
  idle();
  ASSERT_TRUE(waitUntil([&] { return store->value(keys::kRecentConversations).has_value(); }));
  EXPECT_TRUE(store->value(keys::kRecentConversations)->contains(QLatin1String("today's question")));
  killAndStart();
  EXPECT_EQ(shown().value(0), QStringLiteral("today's question"));
}

// Each case is a fault a plausible change could bring back: the record of
// changes not naming what was deleted since the whole write, and a quit that
// writes the whole record before any whole write of the run has shown how
// long one takes.
TEST_F(HistoryRecordsTest, WhatTheRecordOfChangesHoldsAtAQuitIsWhatTheNextStartShows) {
  SCOPED_TRACE("a deletion while the disk is full stays deleted");
  putConversations({{AIServiceType::chatGPT, {chat(AIServiceType::chatGPT, "to delete"), big("large")}}});
  startWith(AIServiceType::chatGPT);
  disk->room = 4000;
  run(state->deleteConversation(shownWith("to delete")));
  EXPECT_TRUE(*run(state->saveForQuit())->value);
  stop();
  disk->room.reset();
  start();
  idle();
  ASSERT_EQ(shown().size(), 1);
  EXPECT_TRUE(shown()[0].startsWith(QLatin1String("large")));

  SCOPED_TRACE("a quit before any whole write of the run answers at once");
  run(state->switchToConversation(state->getAllConversationsSorted().front()));
  stop();
  disk->slowKey = QString::fromLatin1(keys::kAllConversations);
  disk->slowWrite = 60s;
  start();
  idle();
  ASSERT_TRUE(state->currentConversation());
  run(state->addMessage(message("just before the quit", MessageType::user)));
  auto quit = probe(state->saveForQuit());
  ASSERT_TRUE(driveVirtualTime(time, [&] { return quit->done; }, {.longestStep = 100}));
  EXPECT_TRUE(*quit->value);
  killAndStart();
  EXPECT_EQ(open().messages().back().content, QStringLiteral("just before the quit"));
}
