/*
 * Runs one save in two calls. begin builds the dialog's offer and keeps the source path and
 * extension, and finish copies the file to the chosen place. cancel clears that state. Every
 * failure ends the save and reports a sanitized error through notify with kind "error" for 4000
 * ms.
 */
#include "views/media/media_save_session.h"

#include "views/media/media_file_saver.h"
#include "utils/error_sanitizer.h"

#include <QDir>
#include <QFileInfo>

namespace orvel {

QVariantMap MediaSaveSession::begin(const QString &path, const MediaAccessGuard &guard, const Notify &notify) {
  if (_isSaving) return {};
  // Set before the try so that the catch's cancel clears it; while the dialog is open, a second
  // begin returns an empty map.
  _isSaving = true;
  try {
    const MediaSaveOffer offer = mediaSaveOffer(path, guard, _texts.missingFile, _texts.fallbackExtension);
    _sourcePath = offer.sourcePath;
    _extension = offer.extension;
    return {{QStringLiteral("suggestedName"), offer.suggestedName},
            {QStringLiteral("allowedExtension"), offer.allowedExtension},
            {QStringLiteral("folder"), QUrl::fromLocalFile(startFolder(_texts.folder))}};
  } catch (const std::exception &error) {
    cancel();
    notify(QStringLiteral("Failed to save: ") + ErrorSanitizer::sanitizeError(error), QStringLiteral("error"), 4000);
    return {};
  }
}

void MediaSaveSession::finish(const QUrl &chosen, const Notify &notify) {
  if (!_isSaving) return;
  // Copied out before cancel clears them, so the session is idle before the copy and a failed copy
  // leaves no save pending.
  const QString source = _sourcePath;
  const QString extension = _extension;
  cancel();
  try {
    // A URL that is not a file URL is passed on in its string form as the path.
    const QString chosenPath = chosen.isLocalFile() ? chosen.toLocalFile() : chosen.toString();
    copyMediaFile(source, mediaSaveTarget(chosenPath, extension));
    notify(_texts.saved, QStringLiteral("success"), 4000);
  } catch (const std::exception &error) {
    notify(QStringLiteral("Failed to save: ") + ErrorSanitizer::sanitizeError(error), QStringLiteral("error"), 4000);
  }
}

QString MediaSaveSession::startFolder(QStandardPaths::StandardLocation location) {
  const QString folder = QStandardPaths::writableLocation(location);
  // For example, a Pictures location that is empty or not a directory opens the dialog in the home
  // folder.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void MediaSaveSession::cancel() {
  _isSaving = false;
  _sourcePath.clear();
  _extension.clear();
}

} // namespace orvel
