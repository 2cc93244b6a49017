// A text that begins with U+FEFF (a byte order mark as a character) keeps it
// through every form a record takes: the JSON text written, the whole
// document read, the streamed read, and the save's own text writer.
#include "core/json.h"
#include "core/utf8_text.h"
#include "models/conversation_text_writer.h"
#include "models/conversations_record.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// U+FEFF as one UTF-16 unit. The cases put it first, doubled, alone and in the middle, so a reader
// that strips one leading mark, or a lone one, fails a case.
const QChar kMark(0xFEFF);

TEST(LeadingMarkTest, EveryCharacterOfTextsThatBeginWithTheMarkIsKept) {
  const QString texts[] = {
      QString(kMark) + QStringLiteral("hello"),
      QString(kMark) + QString(kMark) + QStringLiteral("two marks"),
      QString(kMark),
      QStringLiteral("mark ") + kMark + QStringLiteral(" inside"),
  };
  // SCOPED_TRACE labels each failure with its case's text, since all four cases share this loop
  // body.
  for (const QString &text : texts) {
    SCOPED_TRACE(text.toStdString());
    // Both UTF-8 readers must give back every unit, the leading mark included.
    EXPECT_EQ(utf8ToQString(text.toStdString()), text);
    EXPECT_EQ(toQString(text.toStdString()), text);

    // The same text goes into every string field the record carries: title, content, file name,
    // text content and the page list.
    ChatMessage message;
    message.content = text;
    message.type = MessageType::user;
    message.timestamp = DateTime::fromMillisSinceEpoch(1'740'000'000'000, true);
    MessageAttachment attachment;
    attachment.fileName = text;
    attachment.fileType = QStringLiteral("txt");
    attachment.textContent = text;
    attachment.additionalPages = QStringList{text};
    message.attachment = attachment;
    const Conversation conversation(QStringLiteral("c1"), text, AIServiceType::claude, message.timestamp, message.timestamp,
                                    {message});
    // One service list holding the one conversation, the shape toJsonText takes.
    const std::vector<std::pair<AIServiceType, QList<Conversation>>> lists{{AIServiceType::claude, {conversation}}};

    const std::string written = ConversationsRecord::toJsonText(lists);
    QString viaWriter;
    ConversationTextWriter::appendConversation(viaWriter, conversation);
    // The writer's output must hold the text verbatim, mark and all, not escaped or dropped.
    ASSERT_NE(viaWriter.indexOf(text), -1) << "the save's writer keeps it";

    // The same written text is read twice: streamed by fromJsonText, and parsed as a whole
    // document and passed to fromJson.
    const auto streamed = ConversationsRecord::fromJsonText(written);
    const auto document = parseJsonObject(std::string_view(written));
    ASSERT_TRUE(streamed && document);
    // Both reads must give one list with one conversation whose every field equals the original
    // text.
    for (const ConversationsRecord::Entries &entries : {*streamed, ConversationsRecord::fromJson(*document)}) {
      ASSERT_EQ(entries.size(), 1u);
      ASSERT_EQ(entries[0].conversations.size(), 1);
      const Conversation &back = entries[0].conversations[0];
      EXPECT_EQ(back.title(), text);
      ASSERT_EQ(back.messageCount(), 1);
      EXPECT_EQ(back.messages()[0].content, text);
      ASSERT_TRUE(back.messages()[0].attachment);
      EXPECT_EQ(back.messages()[0].attachment->fileName, text);
      EXPECT_EQ(back.messages()[0].attachment->textContent, text);
      EXPECT_EQ(back.messages()[0].attachment->additionalPages, QStringList{text});
    }
    // The JSON helpers keep it too, when reading a key back as a QString and when writing a string
    // value with its quotes.
    EXPECT_EQ(jsonString(Json{{"k", text.toStdString()}}, "k"), text);
    EXPECT_EQ(toJsonQString(Json(text.toStdString())), QStringLiteral("\"") + text + QStringLiteral("\""));
  }
}

} // namespace
} // namespace orvel
