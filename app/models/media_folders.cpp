/*
 * Maps each video service to the folder it saves into, lists every media folder name and turns
 * roots into full folder paths. The video table feeds both videoFolder() and the tail of names(),
 * so one row gives a model its folder and makes that folder listed wherever names() is read.
 * fileDirectlyIn() checks a file against those paths and resolves links on each call.
 */
#include "models/media_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvel::media_folders {

namespace {

struct VideoFolder {
  AIServiceType type;
  const char *name;
};

constexpr VideoFolder kVideoFolders[] = {
    {AIServiceType::falSora2, "fal_sora2_videos"},
    {AIServiceType::falVeo3, "fal_veo3_videos"},
    {AIServiceType::falSeedance, "fal_seedance_videos"},
    {AIServiceType::falWan26, "fal_wan26_videos"},
    {AIServiceType::falKling3, "fal_kling3_videos"},
    {AIServiceType::falHailuo02Ttv, "fal_hailuo02_ttv_videos"},
    {AIServiceType::falHailuo02Itv, "fal_hailuo02_itv_videos"},
    {AIServiceType::falHailuo02ProTtv, "fal_hailuo02pro_ttv_videos"},
    {AIServiceType::falHailuo02ProItv, "fal_hailuo02pro_itv_videos"},
};

} // namespace

// Linear scan of the video rows; a type with no row, such as an image service, gets an empty
// string.
QString videoFolder(AIServiceType type) {
  for (const VideoFolder &f : kVideoFolders)
    if (f.type == type) return QString::fromLatin1(f.name);
  return {};
}

const QStringList &names() {
  // Built once on first call: the four image folders, then the video rows in table order, thirteen
  // names in all.
  static const QStringList all = [] {
    QStringList list = {QString::fromLatin1(kGptImages), QString::fromLatin1(kGptImageEdits), QString::fromLatin1(kKontextEdits),
                        QString::fromLatin1(kNanoBananaImages)};
    for (const VideoFolder &f : kVideoFolders) list << QString::fromLatin1(f.name);
    return list;
  }();
  return all;
}

bool isName(const QString &name) { return names().contains(name); }

QString defaultRoot() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

QString legacyRoot() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

QStringList foldersIn(const QStringList &roots) {
  QStringList folders;
  QStringList seen;
  for (const QString &root : roots) {
    if (root.isEmpty()) continue;
    // Roots are made absolute and cleaned before comparison, so "/a/b/" and "/a/b" count as one
    // root; a relative root resolves against the current directory.
    const QString clean = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    if (seen.contains(clean)) continue;
    seen << clean;
    for (const QString &name : names()) folders << clean + QLatin1Char('/') + name;
  }
  return folders;
}

QString fileDirectlyIn(const QString &path, const QStringList &folders) {
  if (path.isEmpty()) return {};
  const QString canonical = QFileInfo(path).canonicalFilePath(); // "" when missing; links resolved
  if (canonical.isEmpty() || !QFileInfo(canonical).isFile()) return {};
  const QString parent = QFileInfo(canonical).absolutePath();
  // Resolved on each use: a service makes its folder with its first result.
  for (const QString &folder : folders) {
    const QFileInfo info(folder);
    const QString resolved = info.canonicalFilePath();
    // A folder that does not exist yet resolves to "" and never matches.
    if (resolved.isEmpty() || resolved != parent) continue;
    // The folder itself, not a link standing in its place for another one.
    const QString root = QFileInfo(info.absolutePath()).canonicalFilePath();
    // Example: if "<root>/fal_veo3_videos" is a link to "/elsewhere/x", resolved is "/elsewhere/x"
    // but the canonical root plus the name is "<root>/fal_veo3_videos", so the folder is rejected
    // even for a file inside the link's target.
    if (!root.isEmpty() && resolved == root + QLatin1Char('/') + info.fileName()) return canonical;
  }
  return {};
}

} // namespace orvel::media_folders
