#pragma once
// Titles for new conversations, made from the first user message: image
// requests, programming questions and filler phrases each have a rule.
#include "models/ai_service_type.h"
#include "models/chat_message.h"

#include <QList>
#include <QString>

namespace orvel {

class ConversationTitleGenerator {
public:
  static QString generateTitleFromMessages(const QList<ChatMessage> &messages, AIServiceType aiServiceType);

  // The model's display name followed by " Chat".
  static QString fallbackTitle(AIServiceType aiServiceType);

  static bool isImageRequest(const QString &text);
  static QString extractImagePrompt(const QString &text);
  static bool isCodeRequest(const QString &text);
  static QString extractCodeTopic(const QString &text);
  static QString cleanMessageContent(const QString &text);
};

} // namespace orvel
