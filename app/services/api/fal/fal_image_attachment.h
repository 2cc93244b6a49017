#pragma once
// The user's image for an image-to-video request, and its data URI.
#include "models/chat_message.h"

#include <QList>

#include <optional>

namespace orvel {

// Accepted attachment types ("jpg", "jpeg", "png", "gif", "webp", compared
// lower-cased) and the largest base64 text a data URI takes (15 MiB).
inline constexpr qsizetype kFalDataUriMaxChars = 15'728'640;

// The nth most recent usable image of the user (1 = the newest), or none.
std::optional<MessageAttachment> falFindImageAttachment(const QList<ChatMessage> &messages, int nth = 1);

// "data:<mime>;base64,<data>". Throws StateError for missing data and
// Exception for data past the limit; an unknown MIME type reads image/jpeg.
QString falBuildDataUri(const MessageAttachment &attachment);

} // namespace orvel
