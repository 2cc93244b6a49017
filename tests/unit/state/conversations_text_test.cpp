#include "models/conversations_record.h"
#include "providers/conversations_text.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

ChatMessage messageOf(int i) {
  ChatMessage m;
  m.content = QStringLiteral("n°%1 \"quoted\" \\ back\nline 🙂 \x01").arg(i);
  m.type = i % 2 ? MessageType::ai : MessageType::user;
  m.timestamp = DateTime::fromMillisSinceEpoch(1'700'000'000'000 + i);
  if (i % 3 == 0) m.aiService = AIService::getAllServices()[i % AIService::getAllServices().size()];
  if (i % 4 == 0) {
    m.isImageMessage = true;
    m.imagePath = QStringLiteral("/tmp/%1.png").arg(i);
    m.mediaUrl = QStringLiteral("https://x/%1").arg(i);
  }
  return m;
}

} // namespace

TEST(ConversationsTextTest, WritesTheSameBytesAsTheWholeDocument) {
  using Lists = std::vector<std::pair<AIServiceType, QList<Conversation>>>;
  QList<Conversation> some;
  for (int c = 0; c < 30; ++c) {
    QList<ChatMessage> messages;
    for (int i = 0; i < c % 7; ++i) messages.push_back(messageOf(c * 10 + i));
    some.push_back(Conversation(QStringLiteral("id%1").arg(c), QStringLiteral("Title <b>%1</b> é").arg(c), AIServiceType::claude,
                                DateTime::fromMillisSinceEpoch(1'700'000'000'000), DateTime::fromMillisSinceEpoch(1'700'000'100'000),
                                messages, c % 5 == 0));
  }
  const std::vector<Lists> cases = {
      {},
      {{AIServiceType::chatGPT, {}}},
      {{AIServiceType::claude, some}, {AIServiceType::chatGPT, {}}, {AIServiceType::falSora2, some.mid(3, 4)}},
      {{AIServiceType::claude, some.mid(0, 2)}, {AIServiceType::gemini, some.mid(5, 1)}, {AIServiceType::claude, some.mid(9, 3)}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string whole = ConversationsRecord::toJsonText(cases[i]);
    EXPECT_EQ(ConversationsText::encode(cases[i]), whole);
    EXPECT_EQ(ConversationsText::encodeText(cases[i]), QString::fromStdString(whole));
  }
}
