/*
 * Builds role/content turns from the history window, using extracted text, provider-shaped image
 * content or the raw text for each turn.
 */
#include "services/api/role_messages.h"

namespace orvel::chat {

Json roleContentMessages(const QList<ChatMessage> &history, const QString &message, const ImageContent &imageContent) {
  Json messages = Json::array();
  for (const ChatMessage *m : historyWindow(history)) {
    Json content;
    // Extracted text wins over image pages, and the raw content is used only when neither exists.
    if (auto text = extractedTextForm(*m)) {
      content = text->toStdString();
    } else if (auto pages = imagePagesOf(*m)) {
      content = imageContent(*pages, *m);
    } else {
      content = m->content.toStdString();
    }
    messages.push_back(Json{{"role", isUserTurn(*m) ? "user" : "assistant"}, {"content", std::move(content)}});
  }
  // Only the last role is checked, not its text, so a window ending on any user turn gets no new
  // message.
  if (messages.empty() || messages.back()["role"] != "user") {
    messages.push_back(Json{{"role", "user"}, {"content", message.toStdString()}});
  }
  return messages;
}

} // namespace orvel::chat
