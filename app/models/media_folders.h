#pragma once
// Where generated images and videos are saved: the one table of media
// folders, read by the services that save into them, the composition root,
// the media views' load rule, the reply's media record check and the
// account deletion.
//
// New media go into the app's data folder (QStandardPaths::AppDataLocation).
// Earlier versions saved them in the user's documents folder: those stay
// where they are and are still shown.
#include "models/ai_service_type.h"

#include <QString>
#include <QStringList>

namespace orvel::media_folders {

inline constexpr const char *kGptImages = "gptimage_images";
inline constexpr const char *kGptImageEdits = "gptimage_edits";
inline constexpr const char *kKontextEdits = "kontext_edits";
inline constexpr const char *kNanoBananaImages = "fal_nano_banana_images";

// The folder a video model saves into ("fal_sora2_videos"); "" for a model
// that makes no video.
QString videoFolder(AIServiceType type);
// Every media folder's name, the images' first.
const QStringList &names();
bool isName(const QString &name);

// Where new media go: the app's data folder.
QString defaultRoot();
// Where earlier versions saved media: the user's documents folder.
QString legacyRoot();

// Every media folder below each root (empty roots left out; a root given
// twice counts once).
QStringList foldersIn(const QStringList &roots);
// The canonical path of the regular file at path when it lies directly in
// one of the folders (compared as whole path components, links resolved);
// "" when it is missing or lies anywhere else.
QString fileDirectlyIn(const QString &path, const QStringList &folders);

} // namespace orvel::media_folders
