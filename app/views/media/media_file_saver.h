#pragma once
// Saving a shown image or video: the copy of its local file to the place
// the user picked in a save dialog.
#include <QString>

namespace orvel {

class MediaAccessGuard;

struct MediaSaveOffer {
  QString sourcePath;       // the canonical file to copy
  QString extension;        // lower-cased, with its dot; "" when none
  QString suggestedName;    // the file's own name
  QString allowedExtension; // without the dot; the fallback when none
};

// Throws Exception(missingMessage) when no file of the media folders is at path.
MediaSaveOffer mediaSaveOffer(const QString &path, const MediaAccessGuard &guard, const QString &missingMessage,
                              const QString &fallbackExtension);
// The chosen path with the extension appended when it does not end with it
// (compared in lower case).
QString mediaSaveTarget(const QString &chosenPath, const QString &extension);
// Copies, replacing a file the user chose to overwrite. Throws Exception.
void copyMediaFile(const QString &source, const QString &target);

} // namespace orvel
