#pragma once
// What the image view reads from a media result record.
#include <QString>

#include <optional>

namespace orvel {

struct ImageRecordInfo {
  QString type;
  QString path;
  QString url;     // the record's "url", else the message's address
  QString caption; // "prompt", else "instruction"
  QString label;
  QString badge;
  bool isVideo = false; // a video tag: the video view shows it instead

  // None when the text is no JSON object or a key has the wrong kind.
  static std::optional<ImageRecordInfo> parse(const QString &metadataJson, const QString &fallbackUrl);
  // ".png", ".jpg", ".jpeg", ".gif", ".webp" or ".bmp", in any case.
  static bool isValidImageFile(const QString &path);
  // Not empty, no ".." or "~", an image extension, and the file exists.
  static bool isUsableLocalPath(const QString &path);
};

} // namespace orvel
