#include "views/media/media_access_guard.h"

#include "core/errors.h"
#include "services/api/fal/fal_url_validation.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace orvel {

MediaAccessGuard::MediaAccessGuard(QString documentsDirectory, QStringList mediaHosts)
    : _documentsDirectory(std::move(documentsDirectory)), _mediaHosts(std::move(mediaHosts)) {}

MediaAccessGuard MediaAccessGuard::defaults() {
  return MediaAccessGuard(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), falDefaultMediaHosts());
}

bool MediaAccessGuard::isMediaFolderName(const QString &name) {
  // The image services' folders, and one "fal_<model>_videos" per video model.
  static const QStringList fixed = {QStringLiteral("gptimage_images"), QStringLiteral("gptimage_edits"),
                                    QStringLiteral("kontext_edits"), QStringLiteral("fal_nano_banana_images")};
  static const QRegularExpression video(QStringLiteral("^fal_[a-z0-9_]+_videos$"));
  return fixed.contains(name) || video.match(name).hasMatch();
}

QString MediaAccessGuard::allowedLocalFile(const QString &path) const {
  if (path.isEmpty() || _documentsDirectory.isEmpty()) return {};
  const QFileInfo file(path);
  const QString canonical = file.canonicalFilePath(); // "" when missing; links resolved
  if (canonical.isEmpty()) return {};
  const QFileInfo target(canonical);
  if (!target.isFile()) return {};
  const QString documents = QFileInfo(_documentsDirectory).canonicalFilePath();
  if (documents.isEmpty()) return {};
  const QDir folder = target.dir();
  if (!isMediaFolderName(folder.dirName())) return {};
  if (QFileInfo(folder.absolutePath()).dir().absolutePath() != documents) return {};
  return canonical;
}

QString MediaAccessGuard::networkRefusal(const QString &url) const {
  try {
    validateFalDownloadUrl(url, _mediaHosts);
    return {};
  } catch (const AppException &error) {
    return error.textForm();
  }
}

bool MediaAccessGuard::allowsSource(const QUrl &url) const {
  if (url.isLocalFile()) return allowsLocalFile(url.toLocalFile());
  return allowsNetworkUrl(url.toString(QUrl::FullyEncoded));
}

} // namespace orvel
