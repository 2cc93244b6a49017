/*
 * Finds the user's images in a chat and turns one into a data URI. falFindImageAttachment walks
 * the messages newest first and counts only user messages whose attachment has an image file type
 * and non-empty base64 text. falBuildDataUri checks that text against the size limit and prefixes
 * it with a MIME type.
 */
#include "services/api/fal/fal_image_attachment.h"

#include "core/errors.h"

#include <QStringList>

namespace orvel {

namespace {

bool isImageType(const QString &fileType) {
  static const QStringList types = {"jpg", "jpeg", "png", "gif", "webp"};
  return types.contains(fileType.toLower());
}

bool isAcceptedMime(const QString &mime) {
  static const QStringList types = {"image/jpeg", "image/png", "image/gif", "image/webp"};
  return types.contains(mime);
}

} // namespace

std::optional<MessageAttachment> falFindImageAttachment(const QList<ChatMessage> &messages, int nth) {
  int count = 0;
  // Counting from the end makes nth = 1 the newest usable image; an nth of 0 or below never equals
  // the count, so the result is none.
  for (qsizetype i = messages.size() - 1; i >= 0; --i) {
    const ChatMessage &message = messages[i];
    if (message.type != MessageType::user || !message.attachment) continue;
    const MessageAttachment &attachment = *message.attachment;
    if (!isImageType(attachment.fileType) || !attachment.base64Data || attachment.base64Data->isEmpty()) continue;
    if (++count == nth) return attachment;
  }
  return std::nullopt;
}

QString falBuildDataUri(const MessageAttachment &attachment) {
  if (!attachment.base64Data || attachment.base64Data->isEmpty())
    throw StateError(QStringLiteral("Image attachment \"") + attachment.fileName +
                     QStringLiteral("\" has no base64 data. Please re-attach the image and try again."));
  const QString &data = *attachment.base64Data;
  // The limit counts base64 characters, not decoded bytes; the message shows them in MiB, e.g.
  // 16,000,000 characters read as "15.3 MB".
  if (data.size() > kFalDataUriMaxChars)
    throw Exception(QStringLiteral("Image \"") + attachment.fileName + QStringLiteral("\" is too large for video generation (") +
                    QString::number(static_cast<double>(data.size()) / 1048576.0, 'f', 1) +
                    QStringLiteral(" MB encoded). Please use an image under 11 MB."));
  QString mime = attachment.mimeType.value_or(QStringLiteral("image/jpeg"));
  // A MIME type outside the four accepted ones, such as image/bmp, is replaced by image/jpeg
  // rather than refused.
  if (!isAcceptedMime(mime)) mime = QStringLiteral("image/jpeg");
  return QStringLiteral("data:") + mime + QStringLiteral(";base64,") + data;
}

} // namespace orvel
