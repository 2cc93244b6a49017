/*
 * Holds the steps of one save. mediaSaveOffer resolves the record's path through the guard and
 * derives the offered name and extension. mediaSaveTarget appends the extension to the chosen path
 * when it is missing. copyMediaFile copies the source to the target, replacing any existing file.
 */
#include "views/media/media_file_saver.h"

#include "core/errors.h"
#include "views/media/media_access_guard.h"

#include <QFile>
#include <QFileInfo>

namespace orvel {

MediaSaveOffer mediaSaveOffer(const QString &path, const MediaAccessGuard &guard, const QString &missingMessage,
                              const QString &fallbackExtension) {
  const QString source = guard.allowedLocalFile(path);
  if (source.isEmpty()) throw Exception(missingMessage);
  MediaSaveOffer offer;
  offer.sourcePath = source;
  // The name comes from the record's path, not from the canonical source.
  offer.suggestedName = QFileInfo(path).fileName();
  const qsizetype dot = offer.suggestedName.lastIndexOf(QLatin1Char('.'));
  // For example, "Cat.JPG" gives ".jpg" and "jpg", while "cat" gives "" and the fallback
  // extension.
  offer.extension = dot >= 0 ? offer.suggestedName.mid(dot).toLower() : QString();
  offer.allowedExtension = offer.extension.isEmpty() ? fallbackExtension : offer.extension.mid(1);
  return offer;
}

QString mediaSaveTarget(const QString &chosenPath, const QString &extension) {
  // For example, with ".png", "/x/out" becomes "/x/out.png" and "/x/OUT.PNG" stays as it is.
  if (!extension.isEmpty() && !chosenPath.toLower().endsWith(extension)) return chosenPath + extension;
  return chosenPath;
}

void copyMediaFile(const QString &source, const QString &target) {
  // Checked before the removal below, which would otherwise delete the source when both name the
  // same file.
  if (QFileInfo(target).canonicalFilePath() == QFileInfo(source).canonicalFilePath())
    throw Exception(QStringLiteral("Cannot save a file over itself"));
  // QFile::copy does not overwrite an existing file, so the target is removed first.
  if (QFileInfo::exists(target) && !QFile::remove(target))
    throw Exception(QStringLiteral("Cannot replace ") + QFileInfo(target).fileName());
  QFile file(source);
  if (!file.copy(target)) throw Exception(QStringLiteral("Copy failed: ") + file.errorString());
}

} // namespace orvel
