/*
 * Tests Conversation under virtual time. create takes its id and dates from the clock and its
 * title from the messages, and copyWith changes only the fields it is given. toJson writes a fixed
 * key order with a cleaned title while the object keeps its raw one. fromJson repairs or defaults
 * damaged members but throws RecordTypeError for wrong kinds at the conversation level.
 */
#include "models/conversation.h"
#include "models/record_type_error.h"
#include "support/virtual_time.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using ConversationTest = test::VirtualTimeTest;

ChatMessage user(const QString &text) {
  return ChatMessage{.content = text, .type = MessageType::user, .timestamp = DateTime::now()};
}

TEST_F(ConversationTest, CreateStampsNowAndTitlesFromMessages) {
  const Conversation c = Conversation::create(AIServiceType::claude, QList<ChatMessage>{user("Tell me about Rome")});
  const QString millis = QString::number(time.timers().clock().wallMillis());
  // The id must be the wall clock in milliseconds, an underscore and one to six lowercase hex
  // digits, anchored at both ends.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A") + millis + QStringLiteral("_[0-9a-f]{1,6}\\z")).match(c.id()).hasMatch())
      << c.id().toStdString();
  EXPECT_EQ(c.title(), QStringLiteral("Rome"));
  EXPECT_EQ(c.createdAt(), c.lastModified());
  EXPECT_EQ(c.createdAt().microsecondsSinceEpoch(), time.timers().clock().wallMicros());
  EXPECT_EQ(c.messageCount(), 1);
  EXPECT_FALSE(c.isPinned());
  const Conversation empty = Conversation::create(AIServiceType::falVeo3);
  EXPECT_EQ(empty.title(), QStringLiteral("Veo 3 Chat"));
  EXPECT_EQ(empty.messageCount(), 0);
}

TEST_F(ConversationTest, CopyWithKeepsIdentityAndPin) {
  const Conversation pinned(QStringLiteral("c1"), QStringLiteral("T"), AIServiceType::gemini, DateTime::now(), DateTime::now(),
                            {}, true);
  time.advance(std::chrono::seconds(5));
  // Fields left out of the designated initializer keep their values, including id, title,
  // createdAt and the pin.
  const Conversation next =
      pinned.copyWith({.messages = QList<ChatMessage>{user("a"), user("b")}, .lastModified = DateTime::now()});
  EXPECT_TRUE(next.isPinned());
  EXPECT_EQ(next.messageCount(), 2);
  EXPECT_EQ(next.id(), QStringLiteral("c1"));
  EXPECT_EQ(next.title(), QStringLiteral("T"));
  EXPECT_EQ(next.createdAt(), pinned.createdAt());
  EXPECT_GT(next.lastModified(), pinned.lastModified());
  EXPECT_EQ(pinned.copyWith({.title = QStringLiteral("New")}).title(), QStringLiteral("New"));
}

TEST_F(ConversationTest, JsonRoundTripAndStoredTitle) {
  const Conversation c(QStringLiteral("1718000000000_9f3a2"), QStringLiteral(" <b>Bold</b> plan <script> "),
                       AIServiceType::falKling3, DateTime::fromMicrosSinceEpoch(1'718'000'000'000'000),
                       DateTime::fromMicrosSinceEpoch(1'718'000'000'500'250), {user("hi")}, true);
  const Json json = c.toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "title", "aiServiceType", "createdAt", "lastModified", "messages", "isPinned"}));
  // Only the stored title is cleaned: tags go and the ends are trimmed, so " <b>Bold</b> plan
  // <script> " becomes "Bold plan" while title() still returns the raw text.
  EXPECT_EQ(json["title"], "Bold plan");
  EXPECT_EQ(json["aiServiceType"], "AIServiceType.falKling3");
  EXPECT_EQ(c.title(), QStringLiteral(" <b>Bold</b> plan <script> "));
  const Conversation back = Conversation::fromJson(Json::parse(toJsonText(json)));
  EXPECT_EQ(back.title(), QStringLiteral("Bold plan"));
  // Restoring the raw title gives back an equal conversation, so every other member, microseconds
  // included, survives the text.
  EXPECT_EQ(back.copyWith({.title = c.title()}), c);
  // Everything from a '<' through the next '>' goes, and a '<' with no closing '>' goes alone;
  // both examples leave two spaces.
  EXPECT_EQ(Conversation::sanitizeForStorage(QStringLiteral("a < b > c")), QStringLiteral("a  c"));
  EXPECT_EQ(Conversation::sanitizeForStorage(QStringLiteral("1 < 2")), QStringLiteral("1  2"));
}

TEST_F(ConversationTest, TolerantReading) {
  struct Case {
    const char *json;
    std::function<void(const Conversation &)> check;
  };
  const QRegularExpression generatedId(QStringLiteral("\\A\\d+_\\d{1,6}\\z"));
  const Case cases[] = {
      {R"({"id":"conv 42/a","title":"  t  "})",
       [](const Conversation &c) {
         // Spaces and slashes are dropped from a stored id, so "conv 42/a" gives "conv42a". "///"
         // leaves nothing, so a new id is made, and a numeric id 42 reads as "42".
         EXPECT_EQ(c.id(), QStringLiteral("conv42a"));
         EXPECT_EQ(c.title(), QStringLiteral("t"));
       }},
      {R"({"id":"///"})",
       [&](const Conversation &c) { EXPECT_TRUE(generatedId.match(c.id()).hasMatch()) << c.id().toStdString(); }},
      {R"({})",
       [&](const Conversation &c) {
         // An empty object takes every default: a new id, an empty title, the default service
         // type, epoch dates, no messages and no pin.
         EXPECT_TRUE(generatedId.match(c.id()).hasMatch());
         EXPECT_EQ(c.title(), QString());
         EXPECT_EQ(c.aiServiceType(), AIServiceType::chatGPT);
         EXPECT_EQ(c.createdAt(), DateTime::epochLocal());
         EXPECT_EQ(c.messageCount(), 0);
         EXPECT_FALSE(c.isPinned());
       }},
      {R"({"id":42})", [](const Conversation &c) { EXPECT_EQ(c.id(), QStringLiteral("42")); }},
      {R"({"aiServiceType":"AIServiceType.gone","createdAt":7,"lastModified":"2025-03-01T14:05:09.120"})",
       [](const Conversation &c) {
         // An unknown type name falls back to the default, a numeric date reads as the epoch, and
         // a zoneless ISO string is parsed.
         EXPECT_EQ(c.aiServiceType(), AIServiceType::chatGPT);
         EXPECT_EQ(c.createdAt(), DateTime::epochLocal());
         EXPECT_EQ(c.lastModified(), *DateTime::parse(QStringLiteral("2025-03-01T14:05:09.120")));
       }},
      {R"({"messages":[{"content":"a"},5,{"content":7},{"content":"b","attachment":{"filePath":"~/x"}}],"isPinned":null})",
       [](const Conversation &c) {
         // Of four entries, the number and the message whose content is a number are skipped,
         // while a bad attachment costs only that attachment.
         ASSERT_EQ(c.messageCount(), 2);
         EXPECT_EQ(c.messages()[0].content, QStringLiteral("a"));
         EXPECT_EQ(c.messages()[1].content, QStringLiteral("b"));
         EXPECT_FALSE(c.messages()[1].attachment);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    c.check(Conversation::fromJson(Json::parse(c.json)));
  }
  // At the conversation level a wrong kind throws instead, as does a record that is a string
  // rather than an object.
  for (const char *bad : {R"({"title":5})", R"({"isPinned":"yes"})", R"({"messages":{}})", R"("text")"})
    EXPECT_THROW(Conversation::fromJson(Json::parse(bad)), RecordTypeError) << bad;
}

} // namespace
} // namespace orvel
