/*
 * Reads a media result record's JSON into the type, path, address, caption, label and badge that
 * the image view shows. textOf throws Malformed for any key of the wrong kind, and parse catches
 * it in one place, so the whole record becomes invalid. Video tags return early with only the type
 * set. The two static checks screen a local path before the access guard sees it.
 */
#include "views/media/image_record_info.h"

#include "views/media/video_record_info.h"

#include "core/json.h"
#include "models/media_result_record.h"

#include <QFileInfo>

namespace orvel {

namespace {

// Thrown only by textOf and caught only in parse.
struct Malformed {};

// Absent or null is empty; any other kind than a string is malformed.
QString textOf(const Json &o, const char *key) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) throw Malformed{};
  return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::optional<ImageRecordInfo> ImageRecordInfo::parse(const QString &metadataJson, const QString &fallbackUrl) {
  const std::optional<Json> parsed = parseJsonObject(metadataJson);
  if (!parsed) return std::nullopt;
  const Json &o = *parsed;
  try {
    ImageRecordInfo info;
    info.type = textOf(o, "type");
    // An unknown type gives no tag but is not rejected; it reaches the generic label further down.
    const std::optional<MediaResultRecord::Tag> tag = MediaResultRecord::tag(info.type);
    // A video record keeps only its type, and isVideo makes the model report "video".
    if (tag && tag->kind == MediaResultRecord::Kind::video) {
      ImageRecordInfo video;
      video.type = info.type;
      video.isVideo = true;
      return video;
    }
    info.path = textOf(o, "path");
    info.url = textOf(o, "url");
    // Falls back only when the record's url is absent, null or empty.
    if (info.url.isEmpty()) info.url = fallbackUrl;
    info.caption = textOf(o, "prompt");
    // "instruction" is read only when the prompt is empty, so a mistyped "instruction" makes the
    // record malformed only in that case.
    if (info.caption.isEmpty()) info.caption = textOf(o, "instruction");
    const QString dot = QStringLiteral(" \u2022 ");
    // "model" is read lazily, so its kind matters only for the two types that call gptName. For
    // example, "gpt-image-1-mini" contains "mini" and gets the Mini name, while an absent model
    // gets the plain one.
    auto gptName = [&] {
      QString model = textOf(o, "model");
      if (model.isEmpty()) model = QStringLiteral("gpt-image-1");
      return model.contains(QLatin1String("mini")) ? QStringLiteral("GPT Image 1 Mini") : QStringLiteral("GPT Image 1");
    };
    // The tag's label is only a default: the gpt branches and the final else overwrite it, and the
    // other listed types keep it and set only a badge.
    if (tag) info.label = tag->labelFor(VideoRecordInfo::falDomainLabel());
    if (info.type == QLatin1String("gpt-image")) {
      info.label = gptName() + dot + QStringLiteral("1024\u00d71024");
      info.badge = QStringLiteral("\U0001F5BC\uFE0F");
    } else if (info.type == QLatin1String("gpt-image-edited")) {
      info.label = QStringLiteral("Edited Image") + dot + gptName();
      info.badge = QStringLiteral("\u270F\uFE0F");
    } else if (info.type == QLatin1String("nano-banana-image")) {
      info.badge = QStringLiteral("\U0001F34C");
    } else if (info.type == QLatin1String("fal-nano-banana-image")) {
      info.badge = QStringLiteral("\U0001F3A8");
    } else if (info.type == QLatin1String("fal-nano-banana-edited-image") || info.type == QLatin1String("kontext-edit")) {
      info.badge = QStringLiteral("\u270F\uFE0F");
    } else {
      // Any type not listed above, tagged or not, gets this generic label, and it replaces the
      // tag's label.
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
  // The dot is looked for in the file name only, so "a.b/photo" has no extension and fails, while
  // "photo.PNG" yields ".png" and passes.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  static const QStringList allowed = {QStringLiteral(".png"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                      QStringLiteral(".gif"), QStringLiteral(".webp"), QStringLiteral(".bmp")};
  return allowed.contains(name.mid(dot).toLower());
}

bool ImageRecordInfo::isUsableLocalPath(const QString &path) {
  // Text checks come first, and the existence check is the only one that touches the disk.
  if (path.isEmpty() || path.contains(QStringLiteral("..")) || path.contains(QLatin1Char('~'))) return false;
  return isValidImageFile(path) && QFileInfo::exists(path);
}

} // namespace orvel
