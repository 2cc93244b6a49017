#include "models/media_result_record.h"

#include "models/argument_error.h"
#include "models/record_writer.h"

#include <QHash>

namespace orvel {

namespace {

using Keys = QStringList;

const Keys &falVideoKeys() {
  static const Keys k{"type", "path", "url", "prompt", "model", "resolution", "aspectRatio", "duration", "hasAudio", "timestamp"};
  return k;
}
const Keys &hailuoItvKeys() {
  static const Keys k{"type",      "path",     "url",         "prompt",     "model",    "resolution", "aspectRatio",
                      "duration",  "hasAudio", "hasEndFrame", "startFrame", "endFrame", "timestamp"};
  return k;
}
const Keys &nanoBananaKeys() {
  static const Keys k{"type", "path", "url", "prompt", "model", "aspectRatio", "outputFormat", "timestamp"};
  return k;
}
const Keys &gptImageKeys() {
  static const Keys k{"type", "model", "prompt", "path"};
  return k;
}

const QHash<QString, Keys> &keyTable() {
  static const QHash<QString, Keys> table{
      {"fal-sora2-video", {"type", "path", "url", "prompt", "model", "resolution", "aspectRatio", "duration", "timestamp"}},
      {"fal-veo3-video", falVideoKeys()},
      {"fal-seedance-video", falVideoKeys()},
      {"fal-wan26-video", falVideoKeys()},
      {"fal-kling3-video", {"type", "path", "url", "prompt", "model", "aspectRatio", "duration", "hasAudio", "timestamp"}},
      {"fal-hailuo02-ttv-video", falVideoKeys()},
      {"fal-hailuo02-itv-video", hailuoItvKeys()},
      {"fal-hailuo02pro-ttv-video",
       {"type", "path", "url", "prompt", "model", "resolution", "aspectRatio", "duration", "hasAudio", "hasFirstFrame", "firstFrame",
        "timestamp"}},
      {"fal-hailuo02pro-itv-video", hailuoItvKeys()},
      {"fal-nano-banana-image", nanoBananaKeys()},
      {"fal-nano-banana-edited-image", nanoBananaKeys()},
      {"kontext-edit", {"type", "url", "path", "original_url", "instruction", "prompt", "timestamp"}},
      {"gpt-image", gptImageKeys()},
      {"gpt-image-edited", gptImageKeys()},
  };
  return table;
}

QString millisecondTime(const DateTime &time) {
  return DateTime::fromMillisSinceEpoch(time.millisecondsSinceEpoch(), /*isUtc=*/false).toIso8601String();
}

} // namespace

const QList<MediaResultRecord::Tag> &MediaResultRecord::tags() {
  static const QList<Tag> list{
      {"fal-sora2-video", Kind::video, true},
      {"fal-veo3-video", Kind::video, true},
      {"fal-seedance-video", Kind::video, true},
      {"fal-wan26-video", Kind::video, true},
      {"fal-kling3-video", Kind::video, true},
      {"fal-hailuo02-ttv-video", Kind::video, true},
      {"fal-hailuo02-itv-video", Kind::video, true},
      {"fal-hailuo02pro-ttv-video", Kind::video, true},
      {"fal-hailuo02pro-itv-video", Kind::video, true},
      {"fal-nano-banana-image", Kind::image, true},
      {"fal-nano-banana-edited-image", Kind::image, true},
      {"kontext-edit", Kind::image, true},
      {"gpt-image", Kind::image, true},
      {"gpt-image-edited", Kind::image, true},
      {"sora2-video", Kind::video, false},
      {"veo3-video", Kind::video, false},
      {"nano-banana-image", Kind::image, false},
  };
  return list;
}

std::optional<MediaResultRecord::Tag> MediaResultRecord::tag(const QString &name) {
  for (const Tag &t : tags())
    if (name == QLatin1String(t.name)) return t;
  return std::nullopt;
}

QStringList MediaResultRecord::keysOf(const QString &tagName) { return keyTable().value(tagName); }

Json MediaResultRecord::toJson() const {
  const QStringList keys = keysOf(type);
  if (keys.isEmpty()) throw ArgumentError(QStringLiteral("no media record is written with the type \"%1\"").arg(type));
  record::ObjectWriter out(static_cast<std::size_t>(keys.size()));
  for (const QString &key : keys) {
    // Keys are plain ASCII; the writer keeps the pointer only for the call.
    const QByteArray name = key.toLatin1();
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

std::optional<MediaResultRecord::Found> MediaResultRecord::find(const QString &content) {
  static const QString marker = QStringLiteral("{\"type\":\"");
  const qsizetype at = content.lastIndexOf(marker);
  if (at < 0) return std::nullopt;
  std::optional<Json> object = parseJsonObject(QStringView(content).mid(at).toString());
  if (!object) return std::nullopt;
  return Found{at, std::move(*object)};
}

} // namespace orvel
