#pragma once
// Writes the JSON text of conversations and messages straight into a
// string: the same characters as encoding their toJson() documents, with
// no document built and freed on the way (for a history of tens of
// megabytes, building and freeing it was most of the time of a save).
#include "models/conversation.h"

#include <QString>

namespace orvel {

class ConversationTextWriter {
public:
  ConversationTextWriter() = delete;

  static void appendConversation(QString &out, const Conversation &conversation);
  static void appendMessage(QString &out, const ChatMessage &message);
  // A JSON string, escaped as the encoder escapes it.
  static void appendText(QString &out, const QString &text);
};

} // namespace orvel
