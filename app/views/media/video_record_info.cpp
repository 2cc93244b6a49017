#include "views/media/video_record_info.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvel {

namespace {

const QString kDot = QStringLiteral(" \u2022 ");

struct Malformed {};

QString textOf(const QJsonObject &o, const char *key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString()) throw Malformed{};
  return v.toString();
}

// A record value read as text: absent or null is none; numbers and booleans
// take their JSON form.
std::optional<QString> looseText(const QJsonObject &o, const char *key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 15);
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return std::nullopt;
}

QString durationOf(const QJsonObject &o, int fallback) {
  const QJsonValue v = o.value(QStringLiteral("duration"));
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (d == static_cast<double>(static_cast<qint64>(d))) return QString::number(static_cast<qint64>(d));
    return QString::number(fallback);
  }
  if (v.isString()) {
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    if (ok) return QString::number(n);
  }
  return QString::number(fallback);
}

bool flag(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toBool(false); }

struct Row {
  const char *type;
  const char *label; // %1 = the media service's domain
  const char *resolution;
  const char *aspect; // null: the line has no aspect ratio
  int duration;
};

const Row kRows[] = {
    {"fal-sora2-video", "Sora 2 Video (%1)", "720p", "16:9", 8},
    {"fal-veo3-video", "Veo 3 Video (%1)", "720p", "16:9", 8},
    {"fal-seedance-video", "Seedance 1.5 Video (%1)", "720p", "16:9", 8},
    {"fal-wan26-video", "Wan 2.6 Video (%1)", "1080p", "16:9", 5},
    {"fal-kling3-video", "Kling 3.0 Video (%1)", "1080p", "16:9", 5},
    {"fal-hailuo02-ttv-video", "Hailuo 02 \u00b7 Text to Video", "768p", "16:9", 6},
    {"fal-hailuo02-itv-video", "Hailuo 02 \u00b7 Image to Video", "768p", nullptr, 6},
    {"fal-hailuo02pro-ttv-video", "Hailuo 02 Pro \u00b7 Text to Video", "1080p", "16:9", 6},
    {"fal-hailuo02pro-itv-video", "Hailuo 02 Pro \u00b7 Image to Video", "1080p", nullptr, 6},
};

} // namespace

QString VideoRecordInfo::falDomainLabel() { return QStringLiteral("fal.ai"); }

std::optional<VideoRecordInfo> VideoRecordInfo::parse(const QString &metadataJson) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(metadataJson.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  try {
    VideoRecordInfo info;
    info.type = textOf(o, "type");
    info.path = textOf(o, "path");
    info.url = textOf(o, "url");
    info.prompt = textOf(o, "prompt");
    if (info.type == QLatin1String("sora2-video")) {
      info.serviceLabel = QStringLiteral("Sora 2 Video (Azure)");
      const QJsonValue r = o.value(QStringLiteral("resolution"));
      if (r.isUndefined() || r.isNull())
        info.infoLine = QStringLiteral("1280\u00d7720");
      else if (r.isString())
        info.infoLine = r.toString();
      else
        throw Malformed{};
      return info;
    }
    for (const Row &row : kRows) {
      if (info.type != QLatin1String(row.type)) continue;
      info.serviceLabel = QString::fromUtf8(row.label).arg(falDomainLabel());
      const QString r = looseText(o, "resolution").value_or(QString::fromUtf8(row.resolution));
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
      if (type.endsWith(QLatin1String("itv-video")))
        info.infoLine += kDot + (flag(o, "hasEndFrame") ? QStringLiteral("Start+End frame") : QStringLiteral("Image-to-Video"));
      if (type == QLatin1String("fal-hailuo02pro-ttv-video") && flag(o, "hasFirstFrame"))
        info.infoLine += kDot + QStringLiteral("First frame");
      break;
    }
    return info;
  } catch (const Malformed &) {
    return std::nullopt;
  }
}

} // namespace orvel
