#pragma once
// One transcript entry: typed text, a reply, or a generated image or video.
// Messages are values: build a new one instead of changing it.
#include "core/date_time.h"
#include "core/json.h"
#include "models/ai_service.h"
#include "models/message_attachment.h"
#include "models/message_type.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvel {

struct ChatMessage {
  QString content;
  MessageType type = MessageType::user;
  DateTime timestamp;
  std::optional<AIService> aiService;
  std::optional<MessageAttachment> attachment;
  std::optional<bool> isImageMessage;
  std::optional<QString> imagePath;
  std::optional<bool> isVideoMessage;
  std::optional<QString> videoPath;
  std::optional<QByteArray> imageBytes;
  std::optional<QString> mediaUrl;

  // Eleven keys in field order, JSON null for what is absent.
  Json toJson() const;
  // Tolerant: a bad model record or attachment is dropped, a bad time reads
  // as the epoch. A wrong kind under "content" or a media key throws
  // RecordTypeError.
  static ChatMessage fromJson(const Json &json);

  friend bool operator==(const ChatMessage &, const ChatMessage &) = default;
};

} // namespace orvel
