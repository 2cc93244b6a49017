/*
 * Converts transcript messages to and from JSON. Writing emits every field, with null for absent
 * ones and base64 for image bytes. Reading is lenient about the embedded model record, the
 * attachment, the time and the image bytes: each falls back to absent or the epoch instead of
 * failing the message. Wrong kinds under the remaining keys still propagate from the record
 * readers.
 */
#include "models/chat_message.h"

#include "models/record_reader.h"
#include "models/record_time.h"
#include "models/record_writer.h"

namespace orvel {

namespace {

Json optionalBool(const std::optional<bool> &value) { return value ? Json(*value) : Json(nullptr); }

// A missing, non-string or unparsable timestamp reads as the local epoch.
DateTime readTimestamp(const Json &json) {
  const Json *v = record::find(json, "timestamp");
  if (v && v->is_string()) {
    if (auto parsed = RecordTime::parse(std::string_view(v->get_ref<const std::string &>()))) return *parsed;
  }
  return DateTime::epochLocal();
}

// An empty string is treated as no image. Decoding aborts on any invalid base64 character and then
// yields no bytes rather than a partial array.
std::optional<QByteArray> readImageBytes(const Json &json) {
  const Json *v = record::find(json, "imageBytes");
  if (!v || !v->is_string() || v->get_ref<const std::string &>().empty()) return std::nullopt;
  const auto &text = v->get_ref<const std::string &>();
  auto decoded =
      QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

} // namespace

Json ChatMessage::toJson() const {
  record::ObjectWriter json(11);
  json.add("content", record::textValue(content))
      .add("type", record::textValue(messageTypeToText(type)))
      .add("timestamp", record::textValue(RecordTime::toText(timestamp)))
      .add("aiService", aiService ? aiService->toJson() : Json(nullptr))
      .add("attachment", attachment ? attachment->toJson() : Json(nullptr))
      .add("isImageMessage", optionalBool(isImageMessage))
      .add("imagePath", record::textValue(imagePath))
      .add("isVideoMessage", optionalBool(isVideoMessage))
      .add("videoPath", record::textValue(videoPath))
      .add("imageBytes", imageBytes ? Json(imageBytes->toBase64().toStdString()) : Json(nullptr))
      .add("mediaUrl", record::textValue(mediaUrl));
  return json.take();
}

// A missing or non-string type reads as a user message, and unknown text goes through
// messageTypeFromText.
ChatMessage ChatMessage::fromJson(const Json &input) {
  const Json &json = record::requireObject(input, "ChatMessage");
  ChatMessage message;
  message.content = record::text(json, "content").value_or(QString());
  const Json *typeValue = record::find(json, "type");
  message.type = (typeValue && typeValue->is_string())
                     ? messageTypeFromText(QString::fromStdString(typeValue->get_ref<const std::string &>()))
                     : MessageType::user;
  message.timestamp = readTimestamp(json);
  if (const Json *service = record::find(json, "aiService")) {
    try {
      message.aiService = AIService::fromJson(*service);
    } catch (const std::exception &) {
      // a damaged model record costs only itself
    }
  }
  if (const Json *attachment = record::find(json, "attachment")) {
    try {
      message.attachment = MessageAttachment::fromJson(*attachment);
    } catch (const std::exception &) {
      // a refused or damaged attachment is dropped; the message stays
    }
  }
  // These reads are outside any try block, so a wrong kind here fails the whole message.
  // Conversation::fromJson then drops just that message.
  message.isImageMessage = record::boolean(json, "isImageMessage");
  message.imagePath = record::text(json, "imagePath");
  message.isVideoMessage = record::boolean(json, "isVideoMessage");
  message.videoPath = record::text(json, "videoPath");
  message.imageBytes = readImageBytes(json);
  message.mediaUrl = record::text(json, "mediaUrl");
  return message;
}

} // namespace orvel
