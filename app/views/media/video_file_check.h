#pragma once
// Whether a video record's local file may be played from disk: it exists, is
// no symbolic link and has no "..", "~" in its absolute form, resolves to a
// regular file, has a size within the video bounds and a video extension.
#include <QString>

namespace orvel {

class VideoFileCheck {
public:
  static constexpr qint64 kMinBytes = 102400;
  static constexpr qint64 kMaxBytes = 2147483648;

  static bool isSecureFilePath(const QString &path);
  // ".mp4", ".mov", ".avi", ".mkv" or ".webm", in any case.
  static bool isValidVideoFile(const QString &path);
  // Every test above, in order (existence first).
  static bool isPlayableLocalFile(const QString &path);
};

} // namespace orvel
