/*
 * Keeps the table of media record tags and writes a record by walking its tag's key list, so key
 * order in the output follows the table, not the order of the members. toJson() is the one place
 * that maps key names to members; toJsonText() and toReplyMessage() build on it, and find()
 * locates a record in message text. Tags with an empty key list are found by lookup but refused by
 * the writer.
 */
#include "models/media_result_record.h"

#include "models/argument_error.h"
#include "models/record_writer.h"

namespace orvel {

namespace {

using Keys = QStringList;

// Shared by Veo 3, Seedance, Wan 2.6 and Hailuo 02 text-to-video; the Sora 2 and Kling 3 tags
// spell their own lists because Sora 2 leaves out hasAudio and Kling 3 leaves out resolution.
Keys falVideoKeys() {
  return {"type", "path", "url", "prompt", "model", "resolution", "aspectRatio", "duration", "hasAudio", "timestamp"};
}
// Image-to-video Hailuo records add the end-frame flag and both frame paths before the timestamp.
Keys hailuoItvKeys() {
  return {"type",     "path",     "url",         "prompt",     "model",    "resolution", "aspectRatio",
          "duration", "hasAudio", "hasEndFrame", "startFrame", "endFrame", "timestamp"};
}
Keys nanoBananaKeys() { return {"type", "path", "url", "prompt", "model", "aspectRatio", "outputFormat", "timestamp"}; }
Keys gptImageKeys() { return {"type", "model", "prompt", "path"}; }

// The time goes through its millisecond count and back as local time before formatting, so the
// text written is fixed to local time at millisecond resolution.
QString millisecondTime(const DateTime &time) {
  return DateTime::fromMillisSinceEpoch(time.millisecondsSinceEpoch(), /*isUtc=*/false).toIso8601String();
}

} // namespace

const QList<MediaResultRecord::Tag> &MediaResultRecord::tags() {
  using K = Kind;
  // Built once; tag() returns the first row whose name matches, so a repeated name would hide its
  // later row.
  static const QList<Tag> list{
      {"fal-sora2-video",
       K::video,
       {"type", "path", "url", "prompt", "model", "resolution", "aspectRatio", "duration", "timestamp"},
       "Sora 2 Video (%1)"},
      {"fal-veo3-video", K::video, falVideoKeys(), "Veo 3 Video (%1)"},
      {"fal-seedance-video", K::video, falVideoKeys(), "Seedance 1.5 Video (%1)"},
      {"fal-wan26-video", K::video, falVideoKeys(), "Wan 2.6 Video (%1)"},
      {"fal-kling3-video",
       K::video,
       {"type", "path", "url", "prompt", "model", "aspectRatio", "duration", "hasAudio", "timestamp"},
       "Kling 3.0 Video (%1)"},
      {"fal-hailuo02-ttv-video", K::video, falVideoKeys(), "Hailuo 02 \u00b7 Text to Video"},
      {"fal-hailuo02-itv-video", K::video, hailuoItvKeys(), "Hailuo 02 \u00b7 Image to Video"},
      {"fal-hailuo02pro-ttv-video",
       K::video,
       {"type", "path", "url", "prompt", "model", "resolution", "aspectRatio", "duration", "hasAudio", "hasFirstFrame",
        "firstFrame", "timestamp"},
       "Hailuo 02 Pro \u00b7 Text to Video"},
      {"fal-hailuo02pro-itv-video", K::video, hailuoItvKeys(), "Hailuo 02 Pro \u00b7 Image to Video"},
      {"fal-nano-banana-image", K::image, nanoBananaKeys(), "%1 Nano Banana \u2022 Gemini 2.5 Flash"},
      {"fal-nano-banana-edited-image", K::image, nanoBananaKeys(), "Edited Image \u2022 Nano Banana"},
      {"kontext-edit",
       K::image,
       {"type", "url", "path", "original_url", "instruction", "prompt", "timestamp"},
       "Edited Image \u2022 FLUX Kontext"},
      {"gpt-image", K::image, gptImageKeys(), ""},
      {"gpt-image-edited", K::image, gptImageKeys(), ""},
      {"sora2-video", K::video, {}, "Sora 2 Video (Azure)"},
      {"veo3-video", K::video, {}, ""},
      {"nano-banana-image", K::image, {}, "Nano Banana \u2022 Gemini 2.5 Flash"},
  };
  return list;
}

// Returns a copy of the row found by comparing whole names; a name not in the table gives none.
std::optional<MediaResultRecord::Tag> MediaResultRecord::tag(const QString &name) {
  for (const Tag &t : tags())
    if (name == QLatin1String(t.name)) return t;
  return std::nullopt;
}

QStringList MediaResultRecord::keysOf(const QString &tagName) {
  const std::optional<Tag> found = tag(tagName);
  return found ? found->keys : QStringList();
}

Json MediaResultRecord::toJson() const {
  const QStringList keys = keysOf(type);
  // An unknown type and a tag of earlier versions both arrive here with no keys, so neither can be
  // written.
  if (keys.isEmpty()) throw ArgumentError(QStringLiteral("no media record is written with the type \"%1\"").arg(type));
  record::ObjectWriter out(static_cast<std::size_t>(keys.size()));
  for (const QString &key : keys) {
    // Keys are plain ASCII; the writer keeps the pointer only for the call.
    const QByteArray name = key.toLatin1();
    // A key listed in a tag but with no branch below keeps this default-constructed Json and is
    // still written under its name.
    Json value;
    if (key == QLatin1String("type")) value = record::textValue(type);
    else if (key == QLatin1String("path")) value = record::textValue(path);
    else if (key == QLatin1String("url")) value = record::textValue(url);
    else if (key == QLatin1String("prompt")) value = record::textValue(prompt);
    else if (key == QLatin1String("model")) value = record::textValue(model);
    else if (key == QLatin1String("resolution")) value = record::textValue(resolution);
    else if (key == QLatin1String("aspectRatio")) value = record::textValue(aspectRatio);
    else if (key == QLatin1String("duration")) value = duration;
    else if (key == QLatin1String("hasAudio")) value = hasAudio;
    else if (key == QLatin1String("hasEndFrame")) value = hasEndFrame;
    else if (key == QLatin1String("startFrame")) value = record::textValue(startFrame);
    else if (key == QLatin1String("endFrame")) value = record::textValue(endFrame);
    else if (key == QLatin1String("hasFirstFrame")) value = hasFirstFrame;
    else if (key == QLatin1String("firstFrame")) value = record::textValue(firstFrame);
    else if (key == QLatin1String("outputFormat")) value = record::textValue(outputFormat);
    else if (key == QLatin1String("original_url")) value = record::textValue(originalUrl);
    else if (key == QLatin1String("instruction")) value = record::textValue(instruction);
    else if (key == QLatin1String("timestamp")) value = record::textValue(millisecondTime(timestamp.value_or(DateTime::now())));
    out.add(name.constData(), std::move(value));
  }
  return out.take();
}

QString MediaResultRecord::toJsonText() const { return toJsonQString(toJson()); }

ChatMessage MediaResultRecord::toReplyMessage(const AIService &service) const {
  ChatMessage message;
  message.content = toJsonText();
  message.type = MessageType::ai;
  message.timestamp = DateTime::now();
  message.aiService = service;
  // tag() cannot be none here: toJsonText() above has already thrown for any type without keys,
  // which includes every type missing from the table.
  if (tag(type)->kind == Kind::video) {
    message.isVideoMessage = true;
    message.videoPath = path;
  } else {
    message.isImageMessage = true;
    message.imagePath = path;
  }
  // An empty url leaves mediaUrl as the message's default.
  if (!url.isEmpty()) message.mediaUrl = url;
  return message;
}

std::optional<MediaResultRecord::Found> MediaResultRecord::find(const QString &content) {
  static const QString marker = QStringLiteral("{\"type\":\"");
  // The last marker wins; the text from it to the end of the content must parse as one object, and
  // its position is returned as the offset, the length of the text in front of the record.
  const qsizetype at = content.lastIndexOf(marker);
  if (at < 0) return std::nullopt;
  std::optional<Json> object = parseJsonObject(QStringView(content).mid(at).toString());
  if (!object) return std::nullopt;
  return Found{at, std::move(*object)};
}

} // namespace orvel
