#pragma once
// The prompt a GPT image generation sends: a short follow-up ("make it
// blue") gets the subject of the user's last image request in front of it
// ("a red car, make it blue").
#include "models/chat_message.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvel {

class GptImagePrompt {
public:
  static QString enhance(const QString &prompt, const QList<ChatMessage> &history);

  // Plain substring test ("a kitten" refers back: it holds "it").
  static bool refersBack(const QString &lowerPrompt);
  // One of the change words opens the prompt as a whole word, or stands
  // anywhere with a space on each side.
  static bool asksForChange(const QString &lowerPrompt);
  // The request text without its verbs and "image of" phrases; none when
  // the text is no image request.
  static std::optional<QString> subjectOf(const QString &userText);
};

} // namespace orvel
