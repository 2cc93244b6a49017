// The lists' pure edits, without an event loop: what the history does to its
// conversations between the store's reads and writes.
#include "models/conversation_lists.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Stamps the message with the current time; only content and type matter to these tests.
ChatMessage says(const QString &content, MessageType type) {
  ChatMessage m;
  m.content = content;
  m.type = type;
  m.timestamp = DateTime::now();
  return m;
}

Conversation chat(AIServiceType type, const QString &first) {
  return Conversation::create(type, QList<ChatMessage>{says(first, MessageType::user)});
}

// Gives each conversation's first message text, so lists can be compared by their letters;
// value(0) yields a default message for an empty conversation instead of failing.
QStringList firsts(const QList<Conversation> &list) {
  QStringList out;
  for (const Conversation &c : list) out << c.messages().value(0).content;
  return out;
}

} // namespace

TEST(ConversationListsTest, FindsPutsPinsAndRemovesInTheConversationsOwnTypeList) {
  const Conversation a = chat(AIServiceType::chatGPT, "a");
  const Conversation b = chat(AIServiceType::claude, "b");
  ConversationLists lists{{AIServiceType::chatGPT, {a}}, {AIServiceType::claude, {b}}};
  ASSERT_TRUE(lists.find(b.id()));
  EXPECT_EQ(lists.find(b.id())->messages()[0].content, QStringLiteral("b"));
  EXPECT_FALSE(lists.find(QStringLiteral("none")));

  // Pinning returns the updated copy and leaves lastModified alone, and sorted then puts the
  // pinned conversation first across both type lists.
  const std::optional<Conversation> pinned = lists.togglePin(b);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(lists.find(b.id())->isPinned());
  EXPECT_EQ(pinned->lastModified(), b.lastModified()) << "a pin is no change of the conversation";
  EXPECT_EQ(firsts(lists.sorted()), (QStringList{"b", "a"})) << "pinned first";

  // appended only builds a new conversation; it reaches the lists when put replaces the stored one
  // with the same id.
  const Conversation grown = ConversationLists::appended(a, says("more", MessageType::user));
  EXPECT_TRUE(lists.put(grown));
  EXPECT_EQ(lists.find(a.id())->messages().size(), 2);
  // The lists hold no list for this type, so put and togglePin fail instead of creating one.
  Conversation foreign = Conversation::create(AIServiceType::gemini);
  EXPECT_FALSE(lists.put(foreign)) << "no list of its type";
  EXPECT_FALSE(lists.togglePin(foreign));

  // remove reports whether it found the conversation, so a second call returns false.
  EXPECT_TRUE(lists.remove(a));
  EXPECT_FALSE(lists.remove(a));
  EXPECT_FALSE(lists.find(a.id()));
  EXPECT_EQ(lists.ids(), std::set<QString>{b.id()});
  EXPECT_TRUE(lists.holdsAny());
}

TEST(ConversationListsTest, AMergePutsOnlyWhatIsMissingInFrontInTheOthersOrder) {
  const Conversation a = chat(AIServiceType::chatGPT, "a");
  const Conversation b = chat(AIServiceType::chatGPT, "b");
  const Conversation c = chat(AIServiceType::chatGPT, "c");
  const Conversation d = chat(AIServiceType::claude, "d");
  ConversationLists held{{AIServiceType::chatGPT, {a}}};
  // b and c, missing from held, go in front of a in the incoming order, and a is not duplicated;
  // the second type, unknown to held, is added as a new list after the first, giving two entries.
  held.prependMissing(ConversationLists{{AIServiceType::chatGPT, {b, c, a}}, {AIServiceType::claude, {d}}});
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(firsts(held[0].second), (QStringList{"b", "c", "a"}));
  EXPECT_EQ(firsts(*held.listOf(AIServiceType::claude)), QStringList{"d"});
}

TEST(ConversationListsTest, RepliesReplaceTheLastAiMessageOrFollowTheUsers) {
  struct Case {
    const char *name;
    QList<ChatMessage> before;
    QStringList after;
  };
  const std::vector<Case> cases{
      {"the placeholder is replaced", {says("q", MessageType::user), says("", MessageType::ai)}, {"q", "r1", "r2"}},
      {"after the user's message", {says("q", MessageType::user)}, {"q", "r1", "r2"}},
      {"an empty conversation", {}, {"r1", "r2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Conversation conversation = Conversation::create(AIServiceType::chatGPT, c.before);
    const Conversation replied =
        ConversationLists::withReplies(conversation, {says("r1", MessageType::ai), says("r2", MessageType::ai)});
    QStringList contents;
    for (const ChatMessage &m : replied.messages()) contents << m.content;
    EXPECT_EQ(contents, c.after);
    EXPECT_EQ(replied.id(), conversation.id());
  }
}
