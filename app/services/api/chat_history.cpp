/*
 * Builds the shared, per-request view of a chat history: a window over the newest messages, plus
 * the text or image form of a user attachment. historyWindow returns pointers into the caller's
 * list, so that list must outlive the window and must not be changed while the window is in use.
 */
#include "services/api/chat_history.h"

namespace orvel::chat {

QList<const ChatMessage *> historyWindow(const QList<ChatMessage> &history) {
  QList<const ChatMessage *> window;
  // The start is clamped at 0. With 7 messages the window starts at index 0, and with 25 it starts
  // at index 5. Skipped empty replies shrink the window rather than pulling in older messages.
  for (qsizetype i = std::max<qsizetype>(0, history.size() - kHistoryWindow); i < history.size(); ++i) {
    const ChatMessage &m = history[i];
    if (m.type == MessageType::ai && m.content.isEmpty()) continue;
    window.append(&m);
  }
  return window;
}

std::optional<QString> extractedTextForm(const ChatMessage &message) {
  if (!isUserTurn(message) || !message.attachment) return std::nullopt;
  const auto &text = message.attachment->textContent;
  if (!text || text->isEmpty()) return std::nullopt;
  // For file a.txt with text "hi" and content "sum it" this gives "[File: a.txt]\nhi\n---\nsum
  // it". An empty content still keeps the separator.
  return QStringLiteral("[File: ") + message.attachment->fileName + QStringLiteral("]\n") + *text + QStringLiteral("\n---\n") +
         message.content;
}

std::optional<ImagePages> imagePagesOf(const ChatMessage &message) {
  if (!isUserTurn(message) || !message.attachment) return std::nullopt;
  const MessageAttachment &a = *message.attachment;
  if (!a.base64Data || a.base64Data->isEmpty()) return std::nullopt;
  ImagePages pages;
  pages.mimeType = a.mimeType && !a.mimeType->isEmpty() ? *a.mimeType : QStringLiteral("image/jpeg");
  pages.pages.append(*a.base64Data);
  if (a.additionalPages && !a.additionalPages->isEmpty()) {
    pages.pages.append(*a.additionalPages);
    // multiPage is set only when the further pages list is non-empty, so a lone base64 page stays
    // a single image.
    pages.multiPage = true;
  }
  return pages;
}

QString imagePrompt(const ChatMessage &message, bool multiPage) {
  // Any user-written text wins; the stock question is used only when the content is empty.
  if (!message.content.isEmpty()) return message.content;
  return multiPage ? QStringLiteral("What is in this document?") : QStringLiteral("What is in this image?");
}

} // namespace orvel::chat
