#pragma once
// What a message to an image model asks for, from its words: a new image or
// an edit of an earlier image; and where the newest image of a chat is.
// Whether a reply is text, an image or a video follows the model alone.
#include "models/chat_message.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvel {

class MessageClassifier {
public:
  MessageClassifier() = delete;
  static bool isImageGenerationRequest(const QString &text);
  static bool isImageEditIntent(const QString &text);
  // The address of the newest image among the 50 newest messages.
  static std::optional<QString> findLastImageUrl(const QList<ChatMessage> &messages);
  // The file of the newest GPT image among the 50 newest messages.
  static std::optional<QString> findLastGptImageData(const QList<ChatMessage> &messages);
};

} // namespace orvel
