// A lone surrogate (a text cut through an emoji) becomes U+FFFD in its place
// wherever it stands, through every form a text takes on its way to the
// store: the UTF-8 helpers, a record's text value, the save's own text
// writer, a whole record written and read back.
#include "core/json.h"
#include "core/utf8_text.h"
#include "models/conversation_text_writer.h"
#include "models/conversations_record.h"
#include "models/record_writer.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// A high surrogate (range D800 to DBFF) and a low one (DC00 to DFFF). Together, in that order,
// they form a valid pair.
const QChar kHigh(0xD83D);
const QChar kLow(0xDE42);
// U+FFFD, which each lone unit must become, one replacement for each unit.
const QChar kReplacement(0xFFFD);

// One input text, a label for SCOPED_TRACE, and the text expected once every lone unit is
// replaced.
struct Case {
  const char *where;
  QString text;
  QString expected;
};

std::vector<Case> cases() {
  const QString pair = QString(kHigh) + kLow;
  // Lone units at the end, at the start, inside and doubled each turn into one replacement apiece.
  // Whole pairs beside them, or a pair alone, pass unchanged.
  return {
      {"a high one at the end", QStringLiteral("cut ") + kHigh, QStringLiteral("cut ") + kReplacement},
      {"a low one at the end", QStringLiteral("cut ") + kLow, QStringLiteral("cut ") + kReplacement},
      {"two high ones at the end", QStringLiteral("ab") + kHigh + kHigh, QStringLiteral("ab") + kReplacement + kReplacement},
      {"alone", QString(kHigh), QString(kReplacement)},
      {"a low one at the start", QString(kLow) + QStringLiteral("rest"), QString(kReplacement) + QStringLiteral("rest")},
      {"a high one inside", QStringLiteral("a") + kHigh + QStringLiteral("b"),
       QStringLiteral("a") + kReplacement + QStringLiteral("b")},
      {"beside a whole pair", pair + kHigh + pair, pair + kReplacement + pair},
      {"a whole pair at the end", QStringLiteral("ok ") + pair, QStringLiteral("ok ") + pair},
  };
}

TEST(LoneSurrogateTest, EveryEncoderPutsTheReplacementCharacterInItsPlace) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.where);
    // The expected QString holds no lone units, so its own UTF-8 is the byte string every encoder
    // must produce.
    const std::string utf8 = c.expected.toStdString();
    EXPECT_EQ(toUtf8String(c.text), utf8);
    EXPECT_EQ(toUtf8Bytes(c.text).toStdString(), utf8);
    // utf8Capacity sizes the buffer from the text's unit count. appendUtf8 returns the end of what
    // it wrote, and the buffer is cut to that length.
    std::string buffer(std::size_t(utf8Capacity(c.text.size())), '\0');
    buffer.resize(std::size_t(appendUtf8(buffer.data(), c.text) - buffer.data()));
    EXPECT_EQ(buffer, utf8);
    EXPECT_EQ(record::textValue(c.text).get<std::string>(), utf8);
    EXPECT_EQ(toJson(c.text).get<std::string>(), utf8);
    // A lone unit inside a JSON source text is also read back as the replacement.
    const std::optional<Json> parsed = parseJson(QStringLiteral("\"") + c.text + QStringLiteral("\""));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(toQString(parsed->get<std::string>()), c.expected);

    // appendText writes a JSON string literal, so parseJson must accept it and give the replaced
    // text.
    QString written;
    ConversationTextWriter::appendText(written, c.text);
    const std::optional<Json> back = parseJson(written);
    ASSERT_TRUE(back) << written.toStdString();
    EXPECT_EQ(toQString(back->get<std::string>()), c.expected);
  }
}

// The title and the content carry the lone units through a whole conversation record.
TEST(LoneSurrogateTest, AStoredConversationReadsBackWithTheReplacementInPlace) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.where);
    ChatMessage message;
    message.content = c.text;
    message.type = MessageType::user;
    message.timestamp = DateTime::fromMillisSinceEpoch(1'740'000'000'000, true);
    const Conversation conversation(QStringLiteral("c1"), c.text, AIServiceType::claude, message.timestamp, message.timestamp,
                                    {message});
    QString viaWriter;
    ConversationTextWriter::appendConversation(viaWriter, conversation);
    // Two texts go through the same streamed reader. One is the record written by toJsonText. The
    // other is the writer's conversation text, wrapped as the one list under the claude key.
    for (const std::string &text : {ConversationsRecord::toJsonText({{AIServiceType::claude, {conversation}}}),
                                    QStringLiteral("{\"AIServiceType.claude\":[%1]}").arg(viaWriter).toStdString()}) {
      const auto entries = ConversationsRecord::fromJsonText(text);
      // Exactly one list with exactly one conversation, or the read is wrong.
      ASSERT_TRUE(entries && entries->size() == 1u && (*entries)[0].conversations.size() == 1);
      const Conversation &read = (*entries)[0].conversations[0];
      EXPECT_EQ(read.title(), c.expected);
      ASSERT_EQ(read.messageCount(), 1);
      EXPECT_EQ(read.messages()[0].content, c.expected);
    }
  }
}

} // namespace
} // namespace orvel
