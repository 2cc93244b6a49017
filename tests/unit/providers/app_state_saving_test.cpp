// Saving at the edges: a store that is full, a whole record that writes
// slowly, a quit during a reply and a run that ends without one.
#include "saving_fixture.h"

#include <QSignalSpy>
#include <QThreadPool>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

TEST_F(SavingTest, AFullDiskIsAStateRetriedOnTheHistorysScheduleAndTheDaysChangesSurviveInTheirOwnRecord) {
  putConversations({{AIServiceType::chatGPT, {big("precious")}}});
  const QString before = *store->value(keys::kAllConversations);
  disk->room = 4000; // the whole record no longer fits; a small one does
  startWith(AIServiceType::chatGPT);
  int failed = 0;
  // Counts failure reports; each must name a store error with the system's text.
  QObject::connect(state.get(), &AppState::saveStateChanged, state.get(), [&](const SaveState &s) {
    if (s.isSaved()) return;
    EXPECT_EQ(s.reason, SaveState::Reason::StoreError);
    EXPECT_EQ(s.cause, QStringLiteral("No space left on device")) << "the system's words, without the file";
    ++failed;
  });
  run(state->startNewConversation());
  run(state->addMessage(message(QStringLiteral("today's question"), MessageType::user)));
  // The debounced save fails; short timers run until the first failure is reported.
  ASSERT_TRUE(driveShortTimers(time, [&] { return failed > 0; }));
  idle();
  EXPECT_TRUE(state->saveFailure().contains(QLatin1String("No space left on device"))) << state->saveFailure().toStdString();
  EXPECT_EQ(*store->value(keys::kAllConversations), before) << "the earlier record stays whole";

  SCOPED_TRACE("retried on the history's schedule: 2 s after the first failure, then 5 s after that");
  // One more attempt 2 s after the failure, none in the next 2 s, another 3 s after that, 5 s
  // after the first retry.
  const int attempts = disk->attempts(keys::kAllConversations);
  time.advance(2s);
  ASSERT_TRUE(driveShortTimers(time, [&] { return disk->attempts(keys::kAllConversations) == attempts + 1; }));
  idle();
  // While the whole record fails, the changed conversation goes to kRecentConversations, which
  // fits the room left.
  ASSERT_TRUE(waitUntil([&] { return store->value(keys::kRecentConversations).has_value(); }))
      << "what changed went to its own small record";
  time.advance(2s);
  pumpEvents();
  EXPECT_EQ(disk->attempts(keys::kAllConversations), attempts + 1);
  time.advance(3s);
  ASSERT_TRUE(driveShortTimers(time, [&] { return disk->attempts(keys::kAllConversations) == attempts + 2; }));
  idle();
  EXPECT_FALSE(state->saveFailure().isEmpty());

  SCOPED_TRACE("the quit stores the run's changes where the whole record does not fit");
  // The quit succeeds because the changes fit in the small record; the whole record stays as
  // before.
  EXPECT_TRUE(*run(state->saveForQuit())->value);
  EXPECT_EQ(*store->value(keys::kAllConversations), before);
  state->dispose();
  idle();
  state.reset();

  SCOPED_TRACE("room again: the next start has the day's conversation and the stored one");
  disk->room.reset();
  start();
  idle();
  // Without the room limit, the start merges the recent record and then deletes it, the new
  // conversation first.
  ASSERT_TRUE(driveShortTimers(time, [&] { return !store->value(keys::kRecentConversations); })) << "merged: its own record goes";
  const QList<Conversation> list = storedList(AIServiceType::chatGPT);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].messages().value(0).content, QStringLiteral("today's question"));
  EXPECT_TRUE(list[1].messages().value(0).content.startsWith(QLatin1String("precious")));
  EXPECT_TRUE(state->saveFailure().isEmpty());
}

TEST_F(SavingTest, AWriteThatSucceedsAgainClearsTheFailureAndAQuitThatStoresNothingSaysSo) {
  startWith(AIServiceType::chatGPT);
  // No room at all: the first save fails; retrySave after room returns clears the failure.
  disk->room = 0;
  run(state->startNewConversation());
  idle();
  ASSERT_FALSE(state->saveFailure().isEmpty());
  disk->room.reset();
  state->retrySave();
  idle();
  EXPECT_TRUE(state->saveFailure().isEmpty());
  EXPECT_EQ(storedList(AIServiceType::chatGPT).size(), 1);

  disk->room = 0;
  const QString stored = *store->value(keys::kAllConversations);
  run(state->addMessage(message(QStringLiteral("lost"), MessageType::user)));
  ASSERT_TRUE(driveShortTimers(time, [&] { return !state->saveFailure().isEmpty(); }));
  idle();
  // With no room even the small record fails, so saveForQuit reports false.
  EXPECT_FALSE(*run(state->saveForQuit())->value) << "nothing fits: the quit says it could not store the changes";
  EXPECT_EQ(*store->value(keys::kAllConversations), stored) << "the earlier record stays whole";
}

TEST_F(SavingTest, TheQuitWritesOnceAndTheReplyItStoppedIsThereAfterARestart) {
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("question");
  // lastCall is the request the fake service got; add streams one piece of the reply.
  auto call = factory.services[0]->lastCall();
  call->controller->add("Half an answer");
  pumpEvents();
  idle();
  const int wholeWrites = disk->attempts(keys::kAllConversations);
  EXPECT_TRUE(*run(state->saveForQuit())->value);
  EXPECT_TRUE(call->cancelled) << "stopped on the wire";
  // The quit may write the whole record once; cancelling the call must not cause another write.
  EXPECT_LE(disk->attempts(keys::kAllConversations), wholeWrites + 1)
      << "the whole record at most once for the quit, never again for the stop";
  restart();
  // After a restart the partial reply ends with the stopped marker.
  EXPECT_EQ(open().messages().back().content, QStringLiteral("Half an answer\n\n[Stopped]"));
}

TEST_F(SavingTest, AQuitWhileTheWholeRecordWritesSlowlyStoresTheReplyInItsOwnRecordAndTheNextStartMergesIt) {
  QList<Conversation> history;
  for (int i = 0; i < 20; ++i) history.push_back(chat(AIServiceType::chatGPT, QStringLiteral("stored %1").arg(i)));
  putConversations({{AIServiceType::chatGPT, history}});
  disk->slowKey = QString::fromLatin1(keys::kAllConversations);
  // Whole-record writes take 60 s of fake time.
  disk->slowWrite = 60s; // far longer than the host waits
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("question");
  auto call = factory.services[0]->lastCall();
  call->controller->add("Half an answer");
  pumpEvents();
  ASSERT_TRUE(waitUntil([&] { return disk->running() > 0; })) << "a whole write is on its way";

  auto quit = probe(state->saveForQuit());
  // Time moves only in small steps: the quit must not wait for the whole write.
  ASSERT_TRUE(driveVirtualTime(time, [&] { return quit->done; }, {.longestStep = 100}));
  EXPECT_TRUE(*quit->value);
  // The reply is absent from the whole record but present in the recent one.
  EXPECT_FALSE(store->value(keys::kAllConversations)->contains(QLatin1String("Half an answer")));
  ASSERT_TRUE(store->value(keys::kRecentConversations));
  EXPECT_TRUE(store->value(keys::kRecentConversations)->contains(QLatin1String("Half an answer")));

  // The host ends the process; the whole write is cut off.
  killAndStart();
  EXPECT_EQ(open().messages().back().content, QStringLiteral("Half an answer\n\n[Stopped]"));
  // 21 is the 20 stored plus the new one in front.
  EXPECT_EQ(storedList(AIServiceType::chatGPT).size(), 21) << "the stored history stays, the new one in front";
  ASSERT_TRUE(driveShortTimers(time, [&] { return !store->value(keys::kRecentConversations); }));
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().back().content, QStringLiteral("Half an answer\n\n[Stopped]"));
}

TEST_F(SavingTest, AStreamingReplyIsSavedAtMostTwiceASecondAndAKillKeepsWhatArrived) {
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("question");
  auto call = factory.services[0]->lastCall();
  idle();
  const int wholeBefore = disk->attempts(keys::kAllConversations);
  // Three seconds of a piece every 50 ms.
  for (int i = 0; i < 60; ++i) {
    call->controller->add(QStringLiteral("word "));
    time.advance(50ms);
    // A write asked for ends before the next piece (its encoding runs on the pool).
    QThreadPool::globalInstance()->waitForDone();
    pumpEvents(4);
  }
  pumpEvents();
  const int replyWrites = disk->attempts(keys::kRecentConversations);
  // Three seconds of pieces give 4 to 7 writes of the recent record, not one per piece.
  EXPECT_GE(replyWrites, 4);
  EXPECT_LE(replyWrites, 7) << "on the save's schedule, not per piece";
  EXPECT_LE(disk->attempts(keys::kAllConversations) - wholeBefore, 1) << "the whole record is not sealed again per piece";

  killAndStart();
  const QString reply = open().messages().back().content;
  // After a kill, the reply holds what arrived plus the stopped marker.
  EXPECT_TRUE(reply.startsWith(QLatin1String("word word word"))) << reply.toStdString();
  EXPECT_TRUE(reply.endsWith(QLatin1String("\n\n[Stopped]"))) << reply.toStdString();
}

TEST_F(SavingTest, AnEmptyReplyFoundAtLoadReadsAsStopped) {
  Conversation c = chat(AIServiceType::chatGPT, "question");
  QList<ChatMessage> messages = c.messages();
  messages.push_back(message(QString(), MessageType::ai));
  Conversation::Changes changes;
  changes.messages = messages;
  putConversations({{AIServiceType::chatGPT, {c.copyWith(changes)}}});
  store->put(keys::kCurrentConversationId, c.id());
  startWith(AIServiceType::chatGPT);
  // An empty AI message at the end of the open conversation loads as this marker, unlike the text
  // plus marker of a partial reply.
  EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]"));
}
