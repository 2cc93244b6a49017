/*
 * Decides whether a video record's local file may be played from disk: isPlayableLocalFile runs
 * the existence test, then the path test, then the size bounds, then the extension, and stops at
 * the first one that fails.
 */
#include "views/media/video_file_check.h"

#include <QDir>
#include <QFileInfo>

namespace orvel {

bool VideoFileCheck::isSecureFilePath(const QString &path) {
  const QFileInfo info(path);
  // A link is refused before it is resolved, since canonicalFilePath would follow it to its
  // target.
  if (info.isSymLink()) return false;
  // The absolute form as written: a cleaned form would hide the "..".
  const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
  // Any ".." anywhere refuses the path, even one inside a name such as "clip..mp4".
  if (absolute.contains(QStringLiteral("..")) || absolute.contains(QLatin1Char('~'))) return false;
  const QString resolved = info.canonicalFilePath();
  // canonicalFilePath is empty for a file that no longer exists, so such a file fails here.
  return !resolved.isEmpty() && QFileInfo(resolved).isFile();
}

bool VideoFileCheck::isValidVideoFile(const QString &path) {
  const QString name = QFileInfo(path).fileName();
  // The last dot counts: "a.b.MP4" gives ".MP4", which is lowered to ".mp4"; a name with no dot
  // fails.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  static const QStringList allowed = {QStringLiteral(".mp4"), QStringLiteral(".mov"), QStringLiteral(".avi"),
                                      QStringLiteral(".mkv"), QStringLiteral(".webm")};
  return allowed.contains(name.mid(dot).toLower());
}

bool VideoFileCheck::isPlayableLocalFile(const QString &path) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  if (!isSecureFilePath(path)) return false;
  const qint64 size = QFileInfo(path).size();
  // Both bounds are inclusive: 102400 bytes passes, and 102399 fails.
  if (size < kMinBytes || size > kMaxBytes) return false;
  return isValidVideoFile(path);
}

} // namespace orvel
