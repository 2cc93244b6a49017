/*
 * Tests how generateTitleFromMessages picks a message and rewrites it into a title. Leading
 * phrases and question marks go, and image requests and coding questions get their own forms. Long
 * text is cut at whole code points with "...", and empty input falls back to the service's name
 * plus " Chat".
 */
#include "models/conversation.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

ChatMessage user(const QString &text) { return ChatMessage{.content = text, .type = MessageType::user}; }
ChatMessage reply(const QString &text) { return ChatMessage{.content = text, .type = MessageType::ai}; }

TEST(ConversationTitleTest, FirstUserMessageRules) {
  struct Case {
    QString message;
    QString title;
  };
  const QString longText = QStringLiteral("Summarise the main arguments of the essay about urban gardening and "
                                          "community health in three short paragraphs");
  // Over-long titles keep 47 UTF-16 units plus "...", 50 in all: 60 x's give "X" and 46 x's, and a
  // long unbroken word is cut mid-word at unit 47.
  const Case cases[] = {
      {"Tell me about the French Revolution?", "The French Revolution"},
      {"Best hiking trails near Lake Tahoe", "Best hiking trails near lake tahoe"},
      {"Please", "Please"},
      {"Pleased to meet you", "D to meet you"},
      {"  what is   love?!?  ", "Love"},
      {"Draw me a castle at night", "Image: A castle at night"},
      {"A photo of Mount Fuji", "Image: A photo of mount fuji"},
      {"Draw me", "Image generation"},
      {"Generate an image of a fox", "Generate an image of a fox"},
      {"How to reverse a list in python?", "Reverse a list in python"},
      {"Fix this error in my script", "Fix this error in my script"},
      {"Can you build a todo app", "Todo app"},
      {"Write a sorting routine in JavaScript for me", "Write a sorting routine"},
      {"help me with  ?", "help me with  ?"},
      {longText, "Summarise the main arguments of the essay about..."},
      {QString(60, 'x'), "X" + QString(46, 'x') + "..."},
      {"Short words then averyveryverylongwordwithoutanyblanksatallreally", "Short words then averyveryverylongwordwithoutan..."},
  };
  for (const Case &c : cases) {
    // Each case has one user message and the same service type, so only the text decides the
    // title.
    const QString title = Conversation::generateTitleFromMessages({user(c.message)}, AIServiceType::claude);
    EXPECT_EQ(title, c.title) << c.message.toStdString();
  }
}

TEST(ConversationTitleTest, CutsKeepWholeCodePoints) {
  const QString emoji = QString::fromUtf8("\U0001F600");
  // 46 letters, then an emoji across the cut at 47
  const QString text = QString(46, 'a') + emoji + QString(10, 'b');
  // The emoji occupies units 46 and 47, so a cut at 47 would split its surrogate pair; the title
  // backs off to 46 units, "A" and 45 a's, before the "...".
  const QString title = Conversation::generateTitleFromMessages({user(text)}, AIServiceType::gemini);
  EXPECT_EQ(title, "A" + QString(45, 'a') + "...");
  // a code topic is cut to 50 units
  const QString topic = "How to " + QString(49, 't') + emoji + " in python?";
  // A code topic takes no "...": 49 t's followed by an emoji at units 49 and 50 keep only the 49
  // t's, the first capitalised.
  EXPECT_EQ(Conversation::generateTitleFromMessages({user(topic)}, AIServiceType::gemini), "T" + QString(48, 't'));
}

TEST(ConversationTitleTest, WhichMessageAndFallbacks) {
  EXPECT_EQ(Conversation::generateTitleFromMessages({}, AIServiceType::chatGPT), QStringLiteral("ChatGPT Chat"));
  // Whitespace-only text counts as no message, so the name fallback applies, here a name with a
  // non-ASCII middle dot.
  EXPECT_EQ(Conversation::generateTitleFromMessages({user("   ")}, AIServiceType::falHailuo02ProItv),
            QString::fromUtf8("Hailuo 02 Pro \u00B7 Image to Video Chat"));
  // With no user message the first ai message supplies the title; when both kinds are present, the
  // user message wins even when it comes second.
  EXPECT_EQ(Conversation::generateTitleFromMessages({reply("Sunny weather today"), reply("Second")}, AIServiceType::claude),
            QStringLiteral("Sunny weather today"));
  EXPECT_EQ(Conversation::generateTitleFromMessages({reply("Welcome"), user("Tell me a joke")}, AIServiceType::claude),
            QStringLiteral("A joke"));
  EXPECT_EQ(Conversation::generateTitleFromMessages({user("?!")}, AIServiceType::claude), QStringLiteral("?!"));
}

} // namespace
} // namespace orvel
