/*
 * Reads a media result record's metadata JSON into a VideoRecordInfo. It takes the record's string
 * fields, a service label from the record's tag, and a line of generation settings. parse drives
 * the work, and small readers each take one key; textOf and the sora2 branch throw Malformed,
 * which parse catches to return none. For other types the info line comes from that type's row in
 * kLineDefaults: record values replace the row's defaults, and notes for audio and frame flags are
 * added for some types.
 */
#include "views/media/video_record_info.h"

#include "core/json.h"
#include "models/media_result_record.h"

namespace orvel {

namespace {

// Joins the parts of the info line, e.g. "720p" + kDot + "16:9" + kDot + "8s".
const QString kDot = QStringLiteral(" \u2022 ");

// Thrown by the readers when a key has the wrong kind; only parse catches it, and then the whole
// record gives none.
struct Malformed {};

// Null only when the key is absent, so callers can tell an absent key from a present null.
const Json *valueOf(const Json &o, const char *key) {
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Absent or null is empty; any other kind than a string is malformed.
QString textOf(const Json &o, const char *key) {
  const Json *v = valueOf(o, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) throw Malformed{};
  return QString::fromStdString(v->get<std::string>());
}

// A record value read as text: absent or null is none; numbers and booleans
// take their JSON form (numbers as reals, to 15 significant digits).
std::optional<QString> looseText(const Json &o, const char *key) {
  const Json *v = valueOf(o, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  if (v->is_number()) return QString::number(v->get<double>(), 'g', 15);
  if (v->is_boolean()) return v->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  // Arrays, objects and null give none, so the caller falls back to the row's default.
  return std::nullopt;
}

// Whole seconds as text: 8.0 gives "8", while a fraction such as 5.5 gives the fallback rather
// than a rounded value. A string counts only when all of it parses as an integer, so "6" gives "6"
// and "6s" gives the fallback.
QString durationOf(const Json &o, int fallback) {
  const Json *v = valueOf(o, "duration");
  if (v && v->is_number()) {
    const double d = v->get<double>();
    // Equal only when d has no fractional part.
    if (d == static_cast<double>(static_cast<qint64>(d))) return QString::number(static_cast<qint64>(d));
    return QString::number(fallback);
  }
  if (v && v->is_string()) {
    bool ok = false;
    const qint64 n = QString::fromStdString(v->get<std::string>()).toLongLong(&ok);
    if (ok) return QString::number(n);
  }
  return QString::number(fallback);
}

// True only for a JSON boolean true: the string "true" or the number 1 reads as false.
bool flag(const Json &o, const char *key) {
  const Json *v = valueOf(o, key);
  return v && v->is_boolean() && v->get<bool>();
}

// What the settings line shows when the record does not say.
struct LineDefaults {
  const char *type;
  const char *resolution;
  const char *aspect; // null: the line has no aspect ratio
  int duration;
};

// Searched by exact type. A type with no row here keeps the struct's default info line. The two
// itv rows have no aspect, so their line has only resolution and duration.
const LineDefaults kLineDefaults[] = {
    {"fal-sora2-video", "720p", "16:9", 8},
    {"fal-veo3-video", "720p", "16:9", 8},
    {"fal-seedance-video", "720p", "16:9", 8},
    {"fal-wan26-video", "1080p", "16:9", 5},
    {"fal-kling3-video", "1080p", "16:9", 5},
    {"fal-hailuo02-ttv-video", "768p", "16:9", 6},
    {"fal-hailuo02-itv-video", "768p", nullptr, 6},
    {"fal-hailuo02pro-ttv-video", "1080p", "16:9", 6},
    {"fal-hailuo02pro-itv-video", "1080p", nullptr, 6},
};

} // namespace

QString VideoRecordInfo::falDomainLabel() { return QStringLiteral("fal.ai"); }

std::optional<VideoRecordInfo> VideoRecordInfo::parse(const QString &metadataJson) {
  const std::optional<Json> parsed = parseJsonObject(metadataJson);
  if (!parsed) return std::nullopt;
  const Json &o = *parsed;
  try {
    VideoRecordInfo info;
    info.type = textOf(o, "type");
    info.path = textOf(o, "path");
    info.url = textOf(o, "url");
    info.prompt = textOf(o, "prompt");
    const std::optional<MediaResultRecord::Tag> tag = MediaResultRecord::tag(info.type);
    // Set only for a video tag with a non-empty label; otherwise the default "AI Video" stays.
    if (tag && tag->kind == MediaResultRecord::Kind::video && *tag->label) info.serviceLabel = tag->labelFor(falDomainLabel());
    // sora2-video builds its line from the resolution alone and returns before the table. An
    // absent or null resolution gives a fixed text, and a non-string throws.
    if (info.type == QLatin1String("sora2-video")) {
      const Json *r = valueOf(o, "resolution");
      if (!r || r->is_null()) info.infoLine = QStringLiteral("1280\u00d7720");
      else if (r->is_string()) info.infoLine = QString::fromStdString(r->get<std::string>());
      else throw Malformed{};
      return info;
    }
    for (const LineDefaults &row : kLineDefaults) {
      if (info.type != QLatin1String(row.type)) continue;
      // Read loosely, so a numeric 720 becomes "720" instead of failing the record.
      const QString r = looseText(o, "resolution").value_or(QString::fromUtf8(row.resolution));
      // For a row duration of 8 and no duration key, this gives "8s".
      const QString d = durationOf(o, row.duration) + QLatin1Char('s');
      if (row.aspect) {
        const QString a = looseText(o, "aspectRatio").value_or(QString::fromUtf8(row.aspect));
        info.infoLine = r + kDot + a + kDot + d;
      } else {
        info.infoLine = r + kDot + d;
      }
      const QString type = info.type;
      if (type == QLatin1String("fal-veo3-video") && flag(o, "hasAudio")) info.infoLine += QStringLiteral(" (with audio)");
      if (type == QLatin1String("fal-kling3-video") && flag(o, "hasAudio")) info.infoLine += kDot + QStringLiteral("Audio");
      // Matched by suffix, so it covers both hailuo02 itv rows.
      if (type.endsWith(QLatin1String("itv-video")))
        info.infoLine += kDot + (flag(o, "hasEndFrame") ? QStringLiteral("Start+End frame") : QStringLiteral("Image-to-Video"));
      if (type == QLatin1String("fal-hailuo02pro-ttv-video") && flag(o, "hasFirstFrame"))
        info.infoLine += kDot + QStringLiteral("First frame");
      // Each type appears once in the table, so the first match ends the scan.
      break;
    }
    return info;
  } catch (const Malformed &) {
    return std::nullopt;
  }
}

} // namespace orvel
