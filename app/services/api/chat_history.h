#pragma once
// The history rules shared by the chat providers: the window of the newest
// 20 messages without empty replies, roles, and the attachment forms.
#include "models/chat_message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvel::chat {

inline constexpr qsizetype kHistoryWindow = 20;

// At most the 20 newest messages, oldest first, without empty replies.
QList<const ChatMessage *> historyWindow(const QList<ChatMessage> &history);

inline bool isUserTurn(const ChatMessage &message) { return message.type == MessageType::user; }

// "[File: name]\n<text>\n---\n<content>" for a user message whose attachment
// carries extracted text; none otherwise.
std::optional<QString> extractedTextForm(const ChatMessage &message);

// The image pages of a user message: its base64 data, then any further
// pages; the MIME type defaults to "image/jpeg".
struct ImagePages {
  QString mimeType;
  QStringList pages;
  bool multiPage = false;
};
std::optional<ImagePages> imagePagesOf(const ChatMessage &message);

// The text that goes with images when the message has none.
QString imagePrompt(const ChatMessage &message, bool multiPage);

} // namespace orvel::chat
