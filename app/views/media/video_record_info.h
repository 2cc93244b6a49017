#pragma once
// What the video view reads from a media result record: where the video is,
// the label naming the model and the line of generation settings.
#include <QString>

#include <optional>

namespace orvel {

struct VideoRecordInfo {
  QString type;
  QString path;
  QString url;
  QString prompt;
  QString serviceLabel = QStringLiteral("AI Video");
  QString infoLine = QStringLiteral("720p");

  // None when the text is no JSON object or a key has the wrong kind.
  static std::optional<VideoRecordInfo> parse(const QString &metadataJson);
  // "Sora 2 Video (" + this + ")": the media service's web domain as shown.
  static QString falDomainLabel();
};

} // namespace orvel
