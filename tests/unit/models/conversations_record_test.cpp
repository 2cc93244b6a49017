/*
 * Tests ConversationsRecord, the whole saved history: one JSON object whose members map
 * service-type keys to conversation lists. The streaming reader fromJsonText must match fromJson
 * over a parsed document, damaged members included, and must record what a writer needs to lose
 * nothing. toJsonText must keep the given order and match toJson's text.
 */
#include "models/conversations_record.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

void expectSame(const ConversationsRecord::Entries &a, const ConversationsRecord::Entries &b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].key, b[i].key);
    EXPECT_EQ(a[i].isList, b[i].isList) << a[i].key.toStdString();
    EXPECT_EQ(a[i].unread, b[i].unread) << a[i].key.toStdString();
    EXPECT_EQ(a[i].text.isEmpty(), b[i].text.isEmpty()) << a[i].key.toStdString();
    ASSERT_EQ(a[i].conversations.size(), b[i].conversations.size()) << a[i].key.toStdString();
    for (qsizetype j = 0; j < a[i].conversations.size(); ++j) {
      const Conversation &x = a[i].conversations[j];
      const Conversation &y = b[i].conversations[j];
      // Each reader makes its own new id for a stored id it cannot use, and made ids contain '_',
      // so those pairs are compared by messages and title instead.
      if (x.id().contains(QLatin1Char('_')) && y.id().contains(QLatin1Char('_')) && x.id() != y.id()) {
        // both made a new id for a bad stored one: compare the rest
        EXPECT_EQ(x.copyWith({}).messages(), y.messages());
        EXPECT_EQ(x.title(), y.title());
      } else {
        EXPECT_EQ(x, y) << x.id().toStdString();
      }
    }
  }
}

TEST(ConversationsRecordTest, StreamingReaderMatchesTheDocumentReader) {
  // Beside a good conversation, the first list holds junk messages, a string, c2 with non-list
  // messages, c3 with a numeric title and c4, whose nested "extra" messages must not be read. The
  // other members cover an empty list, an unknown type, a non-list member and a conversation with
  // no id.
  const char *text = R"({
    "AIServiceType.claude": [
      {"id": "c1", "title": "One", "aiServiceType": "AIServiceType.claude", "createdAt": "2025-03-01T14:05:09.120",
       "lastModified": "2025-03-01T15:05:09.120457", "isPinned": true,
       "messages": [
         {"content": "hi", "type": "MessageType.user", "timestamp": "2025-03-01T14:05:09.120"},
         5, [1, {"a": 2}], null,
         {"content": 7},
         {"content": "reply", "type": "MessageType.ai", "timestamp": "2025-03-01T14:05:10.000",
          "aiService": {"type": "AIServiceType.claude", "name": "Claude", "messages": [1, 2]},
          "attachment": {"fileName": "a.pdf", "filePath": "/a.pdf", "fileType": "pdf", "fileSize": 3,
                         "additionalPages": ["p1", {"x": [1]}, "p2"]}},
         {"content": "drops its attachment", "attachment": {"filePath": "~/x"}}
       ]},
      "not a conversation",
      {"id": "c2", "messages": {"content": "not a list"}},
      {"id": "c3", "title": 5},
      {"id": "c4 / spaced", "messages": null, "extra": {"messages": [{"content": "nested"}]}}
    ],
    "AIServiceType.gemini": [],
    "AIServiceType.unknown": [{"id": "u1", "messages": []}],
    "settings": {"a": [1, 2, {"b": 3}]},
    "AIServiceType.falVeo3": [{"messages": [{"content": "only"}]}]
  })";
  const auto streamed = ConversationsRecord::fromJsonText(text);
  ASSERT_TRUE(streamed);
  const auto viaDocument = ConversationsRecord::fromJson(Json::parse(text));
  expectSame(*streamed, viaDocument);

  ASSERT_EQ(streamed->size(), 5u);
  const auto &claude = streamed->at(0).conversations;
  ASSERT_EQ(claude.size(), 2); // c2 and c3 fail, the text is no conversation
  // Of c1's seven messages, the number, the array, the null and the one with numeric content are
  // skipped, leaving three.
  EXPECT_EQ(claude[0].messageCount(), 3);
  EXPECT_EQ(claude[0].messages()[1].attachment->additionalPages, (QStringList{"p1", "p2"}));
  EXPECT_FALSE(claude[0].messages()[2].attachment);
  // Spaces and the slash leave the id; null messages read as none, and the nested list under
  // "extra" is ignored.
  EXPECT_EQ(claude[1].id(), QStringLiteral("c4spaced"));
  EXPECT_EQ(claude[1].messageCount(), 0);
  EXPECT_EQ(streamed->at(2).key, QStringLiteral("AIServiceType.unknown"));
  EXPECT_EQ(streamed->at(4).conversations.first().messageCount(), 1);
  // What a writer needs to lose nothing: how much of a list was left out,
  // and the stored text of members that name no model type.
  EXPECT_EQ(streamed->at(0).unread, 3);
  EXPECT_TRUE(streamed->at(0).text.isEmpty());
  // Members that name no known type keep their text exactly as written, spacing included, whether
  // they are lists or not.
  EXPECT_EQ(streamed->at(2).text, QStringLiteral(R"([{"id": "u1", "messages": []}])"));
  EXPECT_FALSE(streamed->at(3).isList);
  EXPECT_EQ(streamed->at(3).text, QStringLiteral(R"({"a": [1, 2, {"b": 3}]})"));
  EXPECT_EQ(streamed->at(1).unread, 0);
}

TEST(ConversationsRecordTest, WritesMembersInOrderAndReadsThemBack) {
  const ChatMessage message{.content = QStringLiteral("tab\tquote\" nul\x01 \U0001F600 caf\u00e9"),
                            .type = MessageType::ai,
                            .timestamp = DateTime::fromMicrosSinceEpoch(1'740'000'000'123'456),
                            .aiService = AIService::getAllServices().at(7)};
  const Conversation c(QStringLiteral("c1"), QStringLiteral("Title"), AIServiceType::falSora2,
                       DateTime::fromMicrosSinceEpoch(1'740'000'000'000'000),
                       DateTime::fromMicrosSinceEpoch(1'740'000'001'000'000), {message});
  // The lists are in no sorted order, and two of them are empty.
  const std::vector<std::pair<AIServiceType, QList<Conversation>>> lists = {
      {AIServiceType::gptImage1, {}}, {AIServiceType::falSora2, {c}}, {AIServiceType::chatGPT, {}}};
  const std::string text = ConversationsRecord::toJsonText(lists);
  // rfind at position 0 is a starts-with test: the text is compact, the members follow the vector,
  // and empty lists are written as [].
  EXPECT_EQ(text.rfind(R"({"AIServiceType.gptImage1":[],"AIServiceType.falSora2":[{"id":"c1")", 0), 0u) << text;
  EXPECT_NE(text.find(R"(tab\tquote\" nul\u0001 )"), std::string::npos);
  const auto back = ConversationsRecord::fromJsonText(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ(back->at(1).conversations, QList<Conversation>{c});
  EXPECT_EQ(text, toJsonText(ConversationsRecord::toJson(lists)));
}

// Another encoder cuts the title through an emoji and escapes what it cuts
// and every non-ASCII character: the record still reads, whole.
TEST(ConversationsRecordTest, ReadsRecordsWithEscapedLoneSurrogates) {
  // c1's title ends in a lone high-surrogate escape, and its content holds a valid pair, an
  // escaped slash and a lone low surrogate; c3's title starts with a lone low surrogate.
  const char *text = R"({"AIServiceType.claude":[)"
                     R"({"id":"c1","title":"Trip \ud83d","aiServiceType":"AIServiceType.claude",)"
                     R"("createdAt":"2025-03-01T14:05:09.120","lastModified":"2025-03-01T14:05:09.120","isPinned":false,)"
                     R"("messages":[{"content":"caf\u00e9 \ud83d\ude00 a\/b \ude00","type":"MessageType.user",)"
                     R"("timestamp":"2025-03-01T14:05:09.120"}]},)"
                     R"({"id":"c2","title":5},)"
                     R"({"id":"c3","title":"\udc00\u00e9","messages":[]}]})";
  const auto streamed = ConversationsRecord::fromJsonText(text);
  ASSERT_TRUE(streamed);
  ASSERT_EQ(streamed->size(), 1u);
  const auto &list = streamed->at(0).conversations;
  ASSERT_EQ(list.size(), 2); // c2 alone is dropped
  // Each lone surrogate reads as U+FFFD, the valid pair as its emoji and "\/" as "/".
  EXPECT_EQ(list[0].title(), QString::fromUtf8("Trip \uFFFD"));
  ASSERT_EQ(list[0].messageCount(), 1);
  EXPECT_EQ(list[0].messages()[0].content, QString::fromUtf8("caf\u00e9 \U0001F600 a/b \uFFFD"));
  EXPECT_EQ(list[1].title(), QString::fromUtf8("\uFFFD\u00e9"));

  const auto viaDocument = parseJsonObject(std::string_view(text));
  ASSERT_TRUE(viaDocument);
  expectSame(*streamed, ConversationsRecord::fromJson(*viaDocument));
}

TEST(ConversationsRecordTest, TextThatIsNoObjectReadsAsNothing) {
  // Arrays, scalars, cut-off text, non-JSON, empty text and a second object after the first all
  // give nullopt.
  for (const char *bad : {"[]", "5", "\"x\"", "{\"a\":", "not json", "", "{} {}"})
    EXPECT_FALSE(ConversationsRecord::fromJsonText(bad)) << bad;
  EXPECT_TRUE(ConversationsRecord::fromJsonText("{}")->empty());
}

} // namespace
} // namespace orvel
