/*
 * Checks that ConversationsText, which encodes and decodes the conversation record in pieces over
 * a thread pool, gives what ConversationsRecord's one-thread toJsonText and fromJsonText give.
 * messageOf and conversations() build thirty conversations whose messages cycle through the
 * escaping texts, and through the optional fields by residues of an index, so that each encoder
 * path is taken. The tests compare bytes on writing, and on reading they compare accept-or-reject
 * and the entries. One test also runs both directions from inside the only thread of the pool the
 * pieces go to.
 */
#include "models/conversations_record.h"
#include "providers/conversations_text.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

using Lists = ConversationsText::Lists;

// Texts that take every escaping path: quotes, backslashes, the named and
// the numbered control escapes, DEL (kept as is), non-ASCII, emoji, and
// surrogates without their partner (which the encoder replaces).
const QString kTexts[] = {
    QString(),
    QStringLiteral("plain"),
    QStringLiteral("n° \"quoted\" \\ back/slash\nline\ttab\r\b\f \x01\x1f\x7f end"),
    QString::fromUtf8("Grüße 🙂 — 漢字 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"),
    QStringLiteral("cut ") + QChar(0xD83D),
    QChar(0xDE00) + QStringLiteral(" low first, then ") + QChar(0xD83D) + QStringLiteral("x"),
    QStringLiteral("<b>markup</b> <i>title"),
};

// Each optional part has its own residue: ai on odd i, the microsecond timestamp when i % 5 is 0,
// a model on multiples of 3, image fields on multiples of 4 (an image message with no path or
// bytes on multiples of 8, a path and bytes otherwise), a video when i % 6 is 1, an attachment
// when i % 7 is 2; e.g. i = 4 is a user message with "/tmp/4.png" and bytes.
ChatMessage messageOf(int i) {
  ChatMessage m;
  m.content = kTexts[i % std::size(kTexts)];
  m.type = i % 2 ? MessageType::ai : MessageType::user;
  m.timestamp =
      i % 5 == 0 ? DateTime::fromMicrosSinceEpoch(1'740'000'000'123'456) : DateTime::fromMillisSinceEpoch(1'700'000'000'000 + i);
  if (i % 3 == 0) m.aiService = AIService::getAllServices()[std::size_t(i) % AIService::getAllServices().size()];
  if (i % 4 == 0) {
    m.isImageMessage = i % 8 == 0;
    m.imagePath = i % 8 ? QStringLiteral("/tmp/%1.png").arg(i) : QString();
    m.mediaUrl = QStringLiteral("https://x/%1?a=\"b\"").arg(i);
    m.imageBytes = i % 8 ? QByteArray("\x00\xff png", 7) : QByteArray();
  }
  if (i % 6 == 1) {
    m.isVideoMessage = true;
    m.videoPath = kTexts[(i + 3) % std::size(kTexts)];
  }
  if (i % 7 == 2) {
    MessageAttachment a;
    a.fileName = QStringLiteral("a \"b\".pdf");
    a.filePath = QStringLiteral("/a.pdf");
    a.fileType = QStringLiteral("pdf");
    a.fileSize = 3;
    a.textContent = kTexts[3];
    a.additionalPages = QStringList{QStringLiteral("p1"), kTexts[2]};
    m.attachment = a;
  }
  return m;
}

QList<Conversation> conversations() {
  QList<Conversation> some;
  for (int c = 0; c < 30; ++c) {
    QList<ChatMessage> messages;
    // Conversation c holds c % 9 messages (0 to 8), indexed c * 10 + i so the residues differ
    // between conversations; every fifth conversation sets the last flag.
    for (int i = 0; i < c % 9; ++i) messages.push_back(messageOf(c * 10 + i));
    some.push_back(Conversation(QStringLiteral("id%1").arg(c), kTexts[c % std::size(kTexts)] + QStringLiteral(" é"),
                                AIServiceType::claude, DateTime::fromMillisSinceEpoch(1'700'000'000'000),
                                DateTime::fromMillisSinceEpoch(1'700'000'100'000 + c), messages, c % 5 == 0));
  }
  return some;
}

} // namespace

TEST(ConversationsTextTest, WritesTheSameBytesAsTheWholeDocument) {
  const QList<Conversation> some = conversations();
  const std::vector<Lists> cases = {
      {},
      {{AIServiceType::chatGPT, {}}},
      {{AIServiceType::claude, some}, {AIServiceType::chatGPT, {}}, {AIServiceType::falSora2, some.mid(3, 4)}},
      // a type listed twice keeps the first place and the last list
      {{AIServiceType::claude, some.mid(0, 2)}, {AIServiceType::gemini, some.mid(5, 1)}, {AIServiceType::claude, some.mid(9, 3)}},
      {{AIServiceType::gemini, some.mid(5, 1)}, {AIServiceType::gemini, {}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // The one-thread encoder's output is the reference for both the byte form and the QString
    // form.
    const std::string whole = ConversationsRecord::toJsonText(cases[i]);
    EXPECT_EQ(ConversationsText::encode(cases[i]), whole);
    EXPECT_EQ(ConversationsText::encodeText(cases[i]), QString::fromStdString(whole));
  }
}

TEST(ConversationsTextTest, ReadsWhatTheOneThreadReaderReads) {
  const QList<Conversation> some = conversations();
  const std::string written = ConversationsRecord::toJsonText({{AIServiceType::claude, some}, {AIServiceType::chatGPT, {}}});
  // A written record, a text with a byte-order mark, spacing and mixed array items, one with lone
  // surrogate escapes, an empty object, then texts that are not JSON.
  const std::string texts[] = {
      written,
      "\xEF\xBB\xBF {\"AIServiceType.x\" : [ {\"id\":\"a\"} , 5 , \"s\" , [1,{\"b\":\"]\"}] , {\"title\":7} ] , "
      "\"k\\\"ey\":{\"a\":[]}}\n",
      R"({"AIServiceType.claude":[{"id":"c1","title":"Trip \ud83d","messages":[{"content":"\ude00 \ud83d\ude00"}]}]})",
      "{}",
      // none of these is JSON
      "",
      "[]",
      "5",
      "{\"a\":",
      "{} {}",
      "{\"a\":[1 2]}",
      "{\"a\":[1,]}",
      "{\"a\":[,1]}",
      "{\"a\":[{\"x\":1}]]}",
      "{\"a\":[{\"x\":1}],}",
      "{\"a\" [1]}",
      "{\"a\":[\"\\q\"]}",
      "{\"a\":[\"unterminated]}",
      "{\"a\":[\xEF\xBB\xBF{}]}",
      "{\"a\":[{}]\x01}",
      "{\"a\":{\"b\":[}]}",
      "{a:[]}",
      "{\"a\":[nul]}",
  };
  for (const std::string &text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto one = ConversationsRecord::fromJsonText(text);
    const auto pooled = ConversationsText::decode(QString::fromStdString(text));
    // The one-thread reader must agree with the plain JSON parser on which texts are JSON, and the
    // pooled reader must agree with it entry by entry.
    EXPECT_EQ(one.has_value(), parseJsonObject(std::string_view(text)).has_value());
    ASSERT_EQ(pooled.has_value(), one.has_value());
    if (!one) continue;
    ASSERT_EQ(pooled->size(), one->size());
    for (std::size_t i = 0; i < one->size(); ++i) {
      EXPECT_EQ(pooled->at(i).key, one->at(i).key);
      EXPECT_EQ(pooled->at(i).conversations, one->at(i).conversations);
    }
  }
  const auto back = ConversationsText::decode(QString::fromStdString(written));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  ASSERT_EQ(back->at(0).conversations.size(), some.size());
  // What was written reads back as written (texts with lone surrogates aside).
  EXPECT_EQ(back->at(0).conversations[1].id(), some[1].id());
  EXPECT_EQ(back->at(0).conversations[2].messages(), some[2].messages());
}

// How the saver calls it: from a task of a pool that has no other thread,
// spreading the pieces over that same pool. Both ways finish, with the same
// text as on a roomy pool.
TEST(ConversationsTextTest, ATaskOfAOneThreadPoolEncodesAndDecodesOverThatPool) {
  const Lists lists = {{AIServiceType::claude, conversations()}, {AIServiceType::gemini, conversations().mid(2, 3)}};
  QThreadPool pool;
  // One thread only: the task below is the pool's sole worker while it spreads pieces over that
  // pool; the 60 s deadline turns a wait that never ends into a failed assertion rather than a
  // hang.
  pool.setMaxThreadCount(1);
  QFuture<std::pair<QString, std::optional<ConversationsRecord::Entries>>> task = QtConcurrent::run(&pool, [&lists, &pool]() {
    QString text = ConversationsText::encodeText(lists, &pool);
    std::optional<ConversationsRecord::Entries> back = ConversationsText::decode(text, &pool);
    return std::make_pair(text, back);
  });
  QDeadlineTimer deadline(60000);
  while (!task.isFinished() && !deadline.hasExpired()) QThread::msleep(5);
  ASSERT_TRUE(task.isFinished()) << "the task waited for its own pool";
  const auto [text, back] = task.result();
  // The pooled text must equal the text of a call given no pool.
  EXPECT_EQ(text, ConversationsText::encodeText(lists));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  ASSERT_EQ(back->at(1).conversations.size(), lists[1].second.size());
  for (qsizetype i = 0; i < lists[1].second.size(); ++i) EXPECT_EQ(back->at(1).conversations[i].id(), lists[1].second[i].id());
}
