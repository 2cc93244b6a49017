#pragma once
// One picked image, ready to become an attachment: its bytes as base64 with
// their MIME type, and where it came from.
#include <QString>

namespace orvel {

struct PickedImageResult {
  QString base64Data; // standard base64 of the bytes that will be sent
  QString mimeType;   // "image/jpeg", "image/png", "image/gif" or "image/webp"
  QString fileName;   // last path component of the picked file
  qint64 size = 0;    // bytes encoded in base64Data
  QString filePath;

  friend bool operator==(const PickedImageResult &, const PickedImageResult &) = default;
};

} // namespace orvel
