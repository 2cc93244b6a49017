/*
 * Exercises AppState's operations on a started state: starting, switching, pinning and deleting
 * conversations, and storing model options and settings. Conversations are built with fixed ids
 * and times so order checks are exact. Each test then checks the state in memory together with
 * what the store holds or what the factory counted.
 */
#include "app_state_fixture.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

Conversation at(AIServiceType type, qint64 minute, bool pinned = false) {
  // The id is c plus minute and the title t plus minute; created and modified times are both
  // minute minutes after a fixed instant, so a larger minute is newer. Example: minute 5 gives id
  // c5, 300000 ms after that instant.
  const DateTime t = DateTime::fromMillisSinceEpoch(1'700'000'000'000 + minute * 60'000);
  return Conversation(QStringLiteral("c%1").arg(minute), QStringLiteral("t%1").arg(minute), type, t, t,
                      {message("m", MessageType::user)}, pinned);
}

} // namespace

TEST_F(AppStateTest, NewConversationsGoToTheFrontAndAreRemembered) {
  start();
  run(state->startNewConversation());
  const QString first = state->currentConversation()->id();
  run(state->startNewConversation());
  const QString second = state->currentConversation()->id();
  const QList<Conversation> &list = state->conversations()[0].second;
  ASSERT_EQ(list.size(), 2);
  // New conversations go to the front of their type's list.
  EXPECT_EQ(list[0].id(), second);
  EXPECT_EQ(list[1].id(), first);
  // The current id is written at once, before idle; the list itself reaches the store only after
  // idle.
  EXPECT_EQ(store->value(keys::kCurrentConversationId), second);
  idle();
  EXPECT_EQ(storedConversations()->front().conversations.size(), 2u);
}

TEST_F(AppStateTest, WithoutAModelNoConversationStarts) {
  state = std::make_unique<AppState>(dependencies()); // not loaded: no model yet
  QObject::connect(state.get(), &AppState::changed, [this] { ++notifications; });
  const int before = notifications;
  // With no service selected, starting a conversation sets this error and notifies but opens
  // nothing.
  run(state->startNewConversation());
  EXPECT_EQ(state->errorMessage(), QStringLiteral("Please select an AI service first from the dropdown menu"));
  EXPECT_GT(notifications, before);
  EXPECT_FALSE(state->currentConversation());
}

TEST_F(AppStateTest, AMessageWithoutAnOpenConversationIsDroppedAndStillNotifies) {
  start(); // loaded, a model selected, no conversation open
  ASSERT_FALSE(state->currentConversation());
  store->clearCalls();
  const int before = notifications;
  run(state->addMessage(message("dropped", MessageType::user)));
  // Exactly one notification; nothing is opened, listed or written, even past the debounce.
  EXPECT_EQ(notifications, before + 1);
  EXPECT_FALSE(state->currentConversation());
  EXPECT_TRUE(state->conversations().empty());
  time.advance(500ms); // past any debounced save
  idle();
  EXPECT_EQ(store->callCount(Op::Write, keys::kAllConversations), 0) << "nothing is stored";
}

TEST_F(AppStateTest, SwitchingKeepsOrReplacesTheServiceByType) {
  const Conversation gpt = at(AIServiceType::chatGPT, 1);
  const Conversation claude = at(AIServiceType::claude, 2);
  putConversations({{AIServiceType::chatGPT, {gpt}}, {AIServiceType::claude, {claude}}});
  store->put(keys::kSelectedServiceName, nameOf(AIServiceType::chatGPT));
  start();
  ASSERT_EQ(factory.created, 1);
  run(state->switchToConversation(gpt));
  // Switching within the selected type reuses the service; switching to claude disposes the
  // chatGPT one and builds another.
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(factory.disposed, 0);
  run(state->switchToConversation(claude));
  EXPECT_EQ(factory.created, 2);
  EXPECT_EQ(factory.disposed, 1);
  EXPECT_EQ(state->currentService()->type(), AIServiceType::claude);
  EXPECT_EQ(state->currentConversation()->id(), claude.id());
  idle();
  EXPECT_EQ(store->value(keys::kCurrentConversationId), claude.id()) << "written after the removal";
  EXPECT_EQ(store->value(keys::kSelectedServiceName), nameOf(AIServiceType::claude));
}

TEST_F(AppStateTest, DeletePinAndSortedList) {
  const QList<Conversation> chats = {at(AIServiceType::chatGPT, 1), at(AIServiceType::chatGPT, 5, true),
                                     at(AIServiceType::chatGPT, 3)};
  const QList<Conversation> others = {at(AIServiceType::claude, 4), at(AIServiceType::claude, 2, true)};
  putConversations({{AIServiceType::chatGPT, chats}, {AIServiceType::claude, others}});
  store->put(keys::kCurrentConversationId, QStringLiteral("c1"));
  start();
  QStringList order;
  for (const Conversation &c : state->getAllConversationsSorted()) order << c.id();
  // Pinned first, newest first (c5, c2), then the rest newest first across both types (c4, c3,
  // c1).
  EXPECT_EQ(order, (QStringList{"c5", "c2", "c4", "c3", "c1"}));

  run(state->togglePinConversation(chats[0]));
  const Conversation &pinned = state->conversations()[0].second[0];
  EXPECT_TRUE(pinned.isPinned());
  // Pinning keeps lastModified; the open conversation is c1, so its open copy is pinned too, and
  // among the pinned c5, c2, c1 it comes third.
  EXPECT_EQ(pinned.lastModified(), chats[0].lastModified());
  EXPECT_TRUE(state->currentConversation()->isPinned());
  EXPECT_EQ(state->getAllConversationsSorted()[2].id(), QStringLiteral("c1"));

  run(state->deleteConversation(others[0]));
  EXPECT_EQ(state->currentConversation()->id(), QStringLiteral("c1")) << "deleting another keeps the open one";
  run(state->deleteConversation(chats[0]));
  // Deleting the open conversation closes it and removes the stored current id.
  EXPECT_FALSE(state->currentConversation());
  EXPECT_FALSE(store->value(keys::kCurrentConversationId));
  idle();
  // chatGPT keeps c5 and c3; claude keeps c2.
  EXPECT_EQ(storedConversations()->at(0).conversations.size(), 2u);
  EXPECT_EQ(storedConversations()->at(1).conversations.size(), 1u);
}

TEST_F(AppStateTest, ModelOptionsAreMergedIntoTheStoredRecord) {
  store->put(keys::kVideoSettings,
             QStringLiteral(R"({"AIServiceType.falSora2":{"duration":12},"AIServiceType.falVeo3":{"duration":8}})"));
  start();
  AIService sora = *makeRecord(AIServiceType::falSora2);
  sora.setVideoResolution(QStringLiteral("1080p"));
  run(state->updateService(sora));
  Json stored = *parseJsonObject(*store->value(keys::kVideoSettings));
  // Only options set on the service are merged: sora's duration stays 12, resolution becomes
  // 1080p, and falVeo3 is untouched.
  EXPECT_EQ(stored["AIServiceType.falSora2"]["duration"], 12) << "an option not given keeps its stored value";
  EXPECT_EQ(stored["AIServiceType.falSora2"]["resolution"], "1080p");
  EXPECT_EQ(stored["AIServiceType.falVeo3"]["duration"], 8);

  AIService nano = *makeRecord(AIServiceType::falNanoBanana);
  nano.setKontextGuidanceScale(4.5);
  nano.setKontextNumImages(3);
  run(state->updateService(nano));
  stored = *parseJsonObject(*store->value(keys::kVideoSettings));
  // The scale is written but the image count is not, so the nano record holds the scale alone.
  EXPECT_EQ(stored["AIServiceType.falNanoBanana"], (Json{{"kontextGuidanceScale", 4.5}}));

  SCOPED_TRACE("a failed read writes nothing");
  const QString before = *store->value(keys::kVideoSettings);
  // When the option record cannot be read, the update writes nothing instead of replacing other
  // models' options.
  store->setFailingKey(Op::Read, keys::kVideoSettings);
  sora.setVideoAudio(true);
  run(state->updateService(sora));
  EXPECT_EQ(*store->value(keys::kVideoSettings), before);
}

TEST_F(AppStateTest, SettingsAreStoredAndNotified) {
  start();
  const int before = notifications;
  UserSettings s;
  s.isDarkMode = true;
  run(state->updateSettings(s));
  EXPECT_TRUE(state->settings().isDarkMode);
  EXPECT_GT(notifications, before);
  EXPECT_EQ(UserSettings::fromJson(*parseJsonObject(*store->value(keys::kSettingsData))), s);
  // Storing settings never reads the user id key.
  EXPECT_EQ(store->callCount(Op::Read, keys::kUserId), 0);
}
