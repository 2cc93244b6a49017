// A stored choice whose read fails at start is unknown, not "none": the
// selected model and the open conversation are read again and restored
// once they read, and a choice the user made meanwhile stands.
#include "app_state_fixture.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

class UnknownReadsTest : public AppStateTest {
protected:
  // Lets the retry schedule's next read (2 s after a failure) run.
  void nextRetry(const std::function<bool()> &done) {
    // Up to six rounds, each jumping 15 s of virtual time (past any of the 2, 5 or 15 s retry
    // delays) and then running the timers that fall due until done holds; the loop stops as soon
    // as done is true, so a test that needs one retry spends one round.
    for (int i = 0; i < 6 && !done(); ++i) {
      time.advance(15s);
      driveShortTimers(time, done, 2000);
    }
  }
};

} // namespace

TEST_F(UnknownReadsTest, TheSelectedModelIsReadAgainAndRestoredOnceItReads) {
  store->put(keys::kSelectedServiceName, nameOf(AIServiceType::claude));
  store->setFailingKey(Op::Read, keys::kSelectedServiceName);
  start();
  ASSERT_TRUE(state->currentService());
  EXPECT_EQ(state->currentService()->type(), AIServiceType::chatGPT) << "the first model stands in meanwhile";
  EXPECT_EQ(store->value(keys::kSelectedServiceName), nameOf(AIServiceType::claude)) << "nothing written over it";

  // Reads work again from here, and only a retry, not a new start, can bring the stored choice in.
  store->setFailingKey(Op::Read, keys::kSelectedServiceName, false);
  const int before = notifications;
  nextRetry([this] { return state->currentService()->type() == AIServiceType::claude; });
  EXPECT_EQ(state->currentService()->type(), AIServiceType::claude);
  ASSERT_TRUE(state->currentApiService());
  EXPECT_EQ(state->currentApiService()->service().type(), AIServiceType::claude);
  EXPECT_GT(notifications, before) << "the window hears of it";
}

TEST_F(UnknownReadsTest, AModelChosenWhileTheSelectionWasUnknownStands) {
  store->put(keys::kSelectedServiceName, nameOf(AIServiceType::claude));
  store->setFailingKey(Op::Read, keys::kSelectedServiceName);
  start();
  // Picks gemini from the configured services while the stored selection is still unknown.
  for (const auto &record : state->configuredServices())
    if (record->type() == AIServiceType::gemini) state->setCurrentService(record);
  const AIServiceType chosen = state->currentService()->type();
  ASSERT_EQ(chosen, AIServiceType::gemini);
  store->setFailingKey(Op::Read, keys::kSelectedServiceName, false);
  // Two minutes covers several retries of the once-failing read, yet the stored claude must not
  // replace the choice the user made meanwhile.
  time.advance(2min);
  driveShortTimers(
      time, [] { return false; }, 300);
  EXPECT_EQ(state->currentService()->type(), chosen);
}

TEST_F(UnknownReadsTest, TheOpenConversationIsReadAgainAndOpenedOnceItReads) {
  Conversation stored = Conversation::create(AIServiceType::claude, QList<ChatMessage>{message("hi", MessageType::user)});
  putConversations({{AIServiceType::claude, {stored}}});
  store->put(keys::kCurrentConversationId, stored.id());
  // Only the open conversation's id fails to read; the list itself reads, so the conversation
  // exists but is not opened yet.
  store->setFailingKey(Op::Read, keys::kCurrentConversationId);
  start();
  EXPECT_FALSE(state->currentConversation()) << "not known yet";
  EXPECT_EQ(store->value(keys::kCurrentConversationId), stored.id()) << "nothing removed";

  store->setFailingKey(Op::Read, keys::kCurrentConversationId, false);
  nextRetry([this] { return state->currentConversation().has_value(); });
  ASSERT_TRUE(state->currentConversation());
  EXPECT_EQ(state->currentConversation()->id(), stored.id());
}
