#pragma once
// The role/content turns that Claude and ChatGPT both read: the history
// window, attachments as their text or as provider-shaped image content,
// and the new message appended unless the window already ends on a user turn.
#include "core/json.h"
#include "services/api/chat_history.h"

#include <functional>

namespace orvel::chat {

using ImageContent = std::function<Json(const ImagePages &, const ChatMessage &)>;

Json roleContentMessages(const QList<ChatMessage> &history, const QString &message, const ImageContent &imageContent);

} // namespace orvel::chat
