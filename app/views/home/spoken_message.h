#pragma once
// What a screen reader says for a transcript entry: who wrote it and its
// words ("You: …", "Claude: …"), Markdown marks left out; a generated image
// or video says what it is and what was asked for.
#include "models/chat_message.h"

#include <QString>

namespace orvel {

// "You" for the user, the model's name for a reply ("Assistant" without one).
QString spokenSender(const ChatMessage &message);
// The words of the message showing shownText, without the sender.
QString spokenBody(const ChatMessage &message, const QString &shownText);
// "<sender>: <body>".
QString spokenMessage(const ChatMessage &message, const QString &shownText);
// The first words of a text, cut at a word near maxChars with "…".
QString spokenExcerpt(const QString &text, int maxChars = 60);

} // namespace orvel
