// The home screen and the model picker over the real application state:
// what the composer is told about a send, which changes reach the views,
// and a conversation switch or a model choice made from the screens while
// a reply is on its way.
#include "unit/providers/app_state_fixture.h"

#include "shell/app_state_chat.h"
#include "shell/app_state_conversations.h"
#include "shell/app_state_picker_host.h"
#include "views/home/home_screen_model.h"
#include "views/picker/memory_key_value_store.h"
#include "views/picker/model_picker.h"
#include "views/picker/picker_tile.h"

#include <QSignalSpy>

using namespace orvel;
using namespace orvel::test;

namespace {

// Builds the home screen model over the fixture's application state, together with the chat and
// conversation adapters the screen reads. Its helpers send through the composer and wait for the
// fake service.
class AdaptersTest : public AppStateTest {
protected:
  // home is built over chat and conversations, which are built over the state. Resetting them in
  // this order destroys each one before what it was built from, and all of them before the base
  // teardown.
  void TearDown() override {
    home.reset();
    chat.reset();
    conversations.reset();
    AppStateTest::TearDown();
  }
  void startHome(AIServiceType type) {
    // The selected service name is stored before start so that start() finds it and the state
    // opens with that service current.
    store->put(keys::kSelectedServiceName, nameOf(type));
    start();
    chat = std::make_unique<AppStateChat>(*state);
    conversations = std::make_unique<AppStateConversations>(*state);
    home = std::make_unique<HomeScreenModel>(*conversations, *chat, time.timers(), QStringLiteral("help@orvel.invalid"),
                                             [](const QUrl &) { return true; });
  }
  // Types the text and presses send; waits until the request reached the service.
  void typeAndSend(const QString &text) {
    // Counting calls first lets the wait tell this send's request apart from any earlier request
    // on the same service.
    const std::size_t before = factory.services.back()->calls.size();
    home->composer()->setText(text);
    home->composer()->send();
    // services.back() is the most recently created fake service. The assert fails the test if no
    // new request arrives while short timers are driven.
    auto svc = factory.services.back();
    ASSERT_TRUE(driveShortTimers(time, [&] { return svc->calls.size() > before; }));
  }
  // One conversation answered in full, then a new one opened: returns the first's id.
  QString answerOneAndStartAnother() {
    typeAndSend(QStringLiteral("first question"));
    const QString first = state->currentConversation()->id();
    // The fake request's controller feeds one token and ends the stream. The wait covers the reply
    // being stored and sending ending, before the new conversation is confirmed.
    factory.services[0]->lastCall()->controller->add("first answer");
    factory.services[0]->lastCall()->controller->close();
    EXPECT_TRUE(driveShortTimers(time, [&] { return !state->isSendingMessage(); }));
    home->newConversation()->confirm();
    EXPECT_TRUE(driveShortTimers(time, [&] { return state->currentConversation()->id() != first; }));
    return first;
  }
  // Searches every service's conversation list for the id and returns an empty list when none
  // matches.
  QList<ChatMessage> messagesOf(const QString &id) const {
    for (const auto &[type, list] : state->conversations())
      for (const Conversation &c : list)
        if (c.id() == id) return c.messages();
    return {};
  }

  std::unique_ptr<AppStateChat> chat;
  std::unique_ptr<AppStateConversations> conversations;
  std::unique_ptr<HomeScreenModel> home;
};

} // namespace

TEST_F(AdaptersTest, TheComposerHearsOfAcceptanceOrTheRefusalsText) {
  startHome(AIServiceType::chatGPT);
  // probe wraps the task so its completion and value can be polled. Acceptance is reported while
  // the reply is still streaming.
  auto accepted = probe(chat->sendMessage(QStringLiteral("hi"), std::nullopt));
  ASSERT_TRUE(driveShortTimers(time, [&] { return accepted->done; }));
  EXPECT_TRUE(accepted->value->accepted) << "answered before the reply ends";
  EXPECT_TRUE(state->isSendingMessage());
  factory.services[0]->lastCall()->controller->close();
  ASSERT_TRUE(driveShortTimers(time, [&] { return !state->isSendingMessage(); }));

  // With no current service, the send is refused with a message for the composer.
  state->setCurrentService(nullptr);
  auto refused = probe(chat->sendMessage(QStringLiteral("again"), std::nullopt));
  ASSERT_TRUE(driveShortTimers(time, [&] { return refused->done; }));
  EXPECT_FALSE(refused->value->accepted);
  EXPECT_EQ(refused->value->errorMessage, QStringLiteral("No AI service selected. Please choose a model from the selector."));
}

TEST_F(AdaptersTest, StreamedTokensReachTheTranscriptWithoutAFullStateChange) {
  startHome(AIServiceType::chatGPT);
  // Three spies separate the per-token signal from the full state change and from the list change.
  QSignalSpy stateChanges(chat.get(), &ChatSource::stateChanged);
  QSignalSpy streamChanges(chat.get(), &ChatSource::streamedResponseChanged);
  QSignalSpy listChanges(conversations.get(), &ConversationSource::conversationsChanged);
  typeAndSend(QStringLiteral("hi"));
  auto call = factory.services[0]->lastCall();
  const qsizetype stateBefore = stateChanges.size();
  const qsizetype listsBefore = listChanges.size();
  // Each piece is followed by 50 ms of virtual time and an event pump, so timed and queued
  // deliveries have run before the counts are read.
  for (const char *piece : {"Hel", "lo", " there"}) {
    call->controller->add(piece);
    time.advance(std::chrono::milliseconds(50));
    pumpEvents();
  }
  EXPECT_EQ(stateChanges.size(), stateBefore) << "tokens alone change no message list";
  EXPECT_EQ(listChanges.size(), listsBefore);
  EXPECT_GE(streamChanges.size(), 1);
  EXPECT_EQ(chat->streamedResponse(), QStringLiteral("Hello there"));
  call->controller->close();
  ASSERT_TRUE(driveShortTimers(time, [&] { return !state->isSendingMessage(); }));
  // Closing the stream produces the full state change, and once the send was accepted the
  // composer's field is empty.
  EXPECT_GT(stateChanges.size(), stateBefore) << "the finished reply is a real change";
  EXPECT_EQ(home->composer()->text(), QString()) << "the accepted text leaves the field";
}

TEST_F(AdaptersTest, SwitchingConversationsFromTheDrawerMidSendKeepsTheReplyInItsOwn) {
  startHome(AIServiceType::chatGPT);
  // After this call, the first conversation holds one answered exchange and a new empty
  // conversation is current.
  const QString first = answerOneAndStartAnother();
  typeAndSend(QStringLiteral("second question"));
  const QString second = state->currentConversation()->id();
  auto call = factory.services[0]->lastCall();

  // Opens the first conversation while the second one's reply is still streaming.
  home->drawer()->open(first); // mid-send
  ASSERT_TRUE(driveShortTimers(time, [&] { return state->currentConversation()->id() == first; }));
  call->controller->add("second answer");
  time.advance(std::chrono::milliseconds(50));
  pumpEvents();
  EXPECT_TRUE(chat->isLoading()) << "the composer shows the reply running";
  EXPECT_FALSE(chat->isStreamingHere());
  const QAbstractItemModel *transcript = home->messages();
  // The transcript now shows the first conversation, and its last row must not be marked streaming
  // by tokens meant for the other conversation.
  EXPECT_FALSE(transcript->data(transcript->index(transcript->rowCount() - 1, 0), MessageListModel::StreamingRole).toBool())
      << "the other conversation's reply does not stream into this one's last answer";
  call->controller->close();
  ASSERT_TRUE(driveShortTimers(time, [&] { return !state->isSendingMessage(); }));
  // idle runs the remaining work, so the stored list read below reflects the finished reply.
  idle();

  EXPECT_EQ(messagesOf(first).back().content, QStringLiteral("first answer")) << "the open one is untouched";
  EXPECT_EQ(messagesOf(second).back().content, QStringLiteral("second answer"));
  // Two rows: the first question and its answer.
  EXPECT_EQ(home->messages()->rowCount(), 2) << "the transcript shows the open conversation";
  bool stored = false;
  for (const Conversation &c : storedList(AIServiceType::chatGPT))
    if (c.id() == second) stored = c.messages().back().content == QStringLiteral("second answer");
  EXPECT_TRUE(stored);
}

TEST_F(AdaptersTest, SelectingAModelInThePickerMidSendKeepsTheSendsService) {
  startHome(AIServiceType::chatGPT);
  // The picker host adapts the same state for the model picker.
  AppStatePickerHost host(*state);
  typeAndSend(QStringLiteral("question"));
  const QString asked = state->currentConversation()->id();
  auto oldService = factory.services[0];
  auto call = oldService->lastCall();

  ModelPicker picker(host, std::make_shared<MemoryKeyValueStore>());
  picker.start();
  ASSERT_TRUE(driveShortTimers(time, [&] { return !picker.isLoading(); }));
  std::shared_ptr<AIService> other;
  // Takes a configured text-generation service other than chatGPT; if several match, the last one
  // wins.
  for (const auto &record : host.services())
    if (record->type() != AIServiceType::chatGPT && record->category() == AIServiceCategory::textGeneration) other = record;
  ASSERT_TRUE(other);
  picker.select(other);
  EXPECT_EQ(state->currentService(), other);
  EXPECT_EQ(home->title(), other->name());
  // The old service stays alive while its send runs and is disposed only after the stream ends.
  EXPECT_FALSE(oldService->wasDisposed) << "the send still uses it";

  call->controller->add("answer");
  call->controller->close();
  ASSERT_TRUE(driveShortTimers(time, [&] { return !state->isSendingMessage(); }));
  ASSERT_FALSE(messagesOf(asked).isEmpty());
  EXPECT_EQ(messagesOf(asked).back().content, QStringLiteral("answer"));
  EXPECT_TRUE(oldService->wasDisposed) << "disposed once its send ended";
  picker.dispose();
}

TEST_F(AdaptersTest, AStoredConversationOpenedFromTheDrawerShowsItsMessages) {
  const DateTime t = DateTime::now();
  // Two stored claude conversations. The stored current id points at the empty one, so the screen
  // starts with no rows.
  const Conversation full(QStringLiteral("full"), QStringLiteral("Full"), AIServiceType::claude, t, t,
                          {message("question", MessageType::user), message("answer", MessageType::ai)});
  const Conversation empty(QStringLiteral("empty"), QStringLiteral("Claude Chat"), AIServiceType::claude, t, t, {});
  putConversations({{AIServiceType::claude, {empty, full}}});
  store->put(keys::kCurrentConversationId, QStringLiteral("empty"));
  startHome(AIServiceType::claude);
  ASSERT_EQ(home->messages()->rowCount(), 0);
  home->drawer()->open(QStringLiteral("full"));
  ASSERT_TRUE(driveShortTimers(time, [&] { return state->currentConversation()->id() == QStringLiteral("full"); }));
  EXPECT_EQ(home->messages()->rowCount(), 2);
}

TEST_F(AdaptersTest, TheComposersStopEndsATextReplyWhateverItsWordsSay) {
  // Words that, on a text model, ask for nothing but text.
  const QStringList messages = {QStringLiteral("Can you help me design a database schema?"),
                                QStringLiteral("Explain the motion of planets"),
                                QStringLiteral("Draw a comparison between two sorting algorithms"),
                                QStringLiteral("Summarise this clip of an animation script, visually if you can")};
  // The same four prompts run against each text service. The state is started on the first pass,
  // and later passes switch the current service among the configured ones.
  for (AIServiceType type : {AIServiceType::chatGPT, AIServiceType::gemini, AIServiceType::claude, AIServiceType::perplexity}) {
    SCOPED_TRACE(aiServiceTypeToText(type).toStdString());
    if (!state) startHome(type);
    else {
      for (const auto &record : state->configuredServices())
        if (record->type() == type) state->setCurrentService(record);
    }
    for (const QString &text : messages) {
      SCOPED_TRACE(text.toStdString());
      typeAndSend(text);
      // A fatal assert inside typeAndSend only leaves the helper, so the failure is checked here
      // to end the whole test.
      if (HasFatalFailure()) return;
      auto call = factory.services.back()->lastCall();
      call->controller->add("Part of an answer");
      time.advance(std::chrono::milliseconds(50));
      pumpEvents();
      EXPECT_FALSE(state->isGeneratingMedia()) << "a text model answers in text";
      ASSERT_TRUE(home->composer()->showStop());
      // Stop cancels the request and frees the composer. The partial answer is kept, with a stop
      // marker added after a blank line.
      home->composer()->stop();
      EXPECT_FALSE(home->composer()->showStop()) << "the composer is free again";
      EXPECT_TRUE(call->cancelled) << "the request is closed";
      ASSERT_TRUE(driveShortTimers(time, [&] { return !state->isSendingMessage(); }));
      EXPECT_EQ(state->currentMessages().back().content, QStringLiteral("Part of an answer\n\n[Stopped]"));
    }
  }
}

// While a reply runs in one conversation, the composer in any other conversation hides Stop,
// ignores stop() and offers a way back. Going back brings Stop back and lets it cancel the
// request.
TEST_F(AdaptersTest, StopShowsOnlyWhereTheReplyIsWrittenAndTheOtherComposerLeadsThere) {
  startHome(AIServiceType::chatGPT);
  const QString first = answerOneAndStartAnother();
  typeAndSend(QStringLiteral("Tell me about the French Revolution?"));
  const QString running = state->currentConversation()->id();
  auto call = factory.services[0]->lastCall();
  call->controller->add("It began");
  pumpEvents();
  ComposerModel &composer = *home->composer();
  EXPECT_TRUE(composer.showStop());
  EXPECT_FALSE(composer.runningElsewhere());

  home->drawer()->open(first);
  ASSERT_TRUE(driveShortTimers(time, [&] { return state->currentConversation()->id() == first; }));
  EXPECT_FALSE(composer.showStop()) << "no Stop for a reply out of sight";
  EXPECT_TRUE(composer.runningElsewhere());
  // The notice names the running conversation by a title the test expects to be drawn from its
  // question.
  EXPECT_EQ(composer.runningElsewhereText(), QStringLiteral("A reply is being written in “The French Revolution”."));
  composer.stop(); // (the keyboard's way to a hidden button stops nothing either)
  EXPECT_FALSE(call->cancelled);
  EXPECT_TRUE(state->isLoading());

  // goToRunningReply makes the conversation receiving the reply current again.
  composer.goToRunningReply();
  ASSERT_TRUE(driveShortTimers(time, [&] { return state->currentConversation()->id() == running; }));
  EXPECT_TRUE(composer.showStop());
  EXPECT_FALSE(composer.runningElsewhere());
  EXPECT_EQ(composer.runningElsewhereText(), QString());
  composer.stop();
  EXPECT_TRUE(call->cancelled);
  ASSERT_TRUE(driveShortTimers(time, [&] { return !state->isSendingMessage(); }));
  EXPECT_EQ(messagesOf(running).back().content, QStringLiteral("It began\n\n[Stopped]"));
}
