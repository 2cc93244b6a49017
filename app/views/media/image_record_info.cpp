#include "views/media/image_record_info.h"

#include "views/media/video_record_info.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvel {

namespace {

struct Malformed {};

QString textOf(const QJsonObject &o, const char *key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString()) throw Malformed{};
  return v.toString();
}

const QStringList &videoTags() {
  static const QStringList tags = {
      QStringLiteral("veo3-video"),          QStringLiteral("sora2-video"),
      QStringLiteral("fal-sora2-video"),     QStringLiteral("fal-veo3-video"),
      QStringLiteral("fal-seedance-video"),  QStringLiteral("fal-wan26-video"),
      QStringLiteral("fal-kling3-video"),    QStringLiteral("fal-hailuo02-ttv-video"),
      QStringLiteral("fal-hailuo02-itv-video"), QStringLiteral("fal-hailuo02pro-ttv-video"),
      QStringLiteral("fal-hailuo02pro-itv-video")};
  return tags;
}

} // namespace

std::optional<ImageRecordInfo> ImageRecordInfo::parse(const QString &metadataJson, const QString &fallbackUrl) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(metadataJson.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  try {
    ImageRecordInfo info;
    const QJsonValue type = o.value(QStringLiteral("type"));
    if (type.isString() && videoTags().contains(type.toString())) {
      info.type = type.toString();
      info.isVideo = true;
      return info;
    }
    info.type = textOf(o, "type");
    info.path = textOf(o, "path");
    info.url = textOf(o, "url");
    if (info.url.isEmpty()) info.url = fallbackUrl;
    info.caption = textOf(o, "prompt");
    if (info.caption.isEmpty()) info.caption = textOf(o, "instruction");
    const QString dot = QStringLiteral(" \u2022 ");
    auto gptName = [&] {
      QString model = textOf(o, "model");
      if (model.isEmpty()) model = QStringLiteral("gpt-image-1");
      return model.contains(QLatin1String("mini")) ? QStringLiteral("GPT Image 1 Mini") : QStringLiteral("GPT Image 1");
    };
    if (info.type == QLatin1String("gpt-image")) {
      info.label = gptName() + dot + QStringLiteral("1024\u00d71024");
      info.badge = QStringLiteral("\U0001F5BC\uFE0F");
    } else if (info.type == QLatin1String("gpt-image-edited")) {
      info.label = QStringLiteral("Edited Image") + dot + gptName();
      info.badge = QStringLiteral("\u270F\uFE0F");
    } else if (info.type == QLatin1String("nano-banana-image")) {
      info.label = QStringLiteral("Nano Banana") + dot + QStringLiteral("Gemini 2.5 Flash");
      info.badge = QStringLiteral("\U0001F34C");
    } else if (info.type == QLatin1String("fal-nano-banana-image")) {
      info.label = VideoRecordInfo::falDomainLabel() + QStringLiteral(" Nano Banana") + dot + QStringLiteral("Gemini 2.5 Flash");
      info.badge = QStringLiteral("\U0001F3A8");
    } else if (info.type == QLatin1String("fal-nano-banana-edited-image")) {
      info.label = QStringLiteral("Edited Image") + dot + QStringLiteral("Nano Banana");
      info.badge = QStringLiteral("\u270F\uFE0F");
    } else if (info.type == QLatin1String("kontext-edit")) {
      info.label = QStringLiteral("Edited Image") + dot + QStringLiteral("FLUX Kontext");
      info.badge = QStringLiteral("\u270F\uFE0F");
    } else {
      info.label = QStringLiteral("AI Generated") + dot + QStringLiteral("1024\u00d71024");
      info.badge = QStringLiteral("\U0001F916");
    }
    return info;
  } catch (const Malformed &) {
    return std::nullopt;
  }
}

bool ImageRecordInfo::isValidImageFile(const QString &path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  static const QStringList allowed = {QStringLiteral(".png"),  QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                      QStringLiteral(".gif"),  QStringLiteral(".webp"), QStringLiteral(".bmp")};
  return allowed.contains(name.mid(dot).toLower());
}

bool ImageRecordInfo::isUsableLocalPath(const QString &path) {
  if (path.isEmpty() || path.contains(QStringLiteral("..")) || path.contains(QLatin1Char('~'))) return false;
  return isValidImageFile(path) && QFileInfo::exists(path);
}

} // namespace orvel
