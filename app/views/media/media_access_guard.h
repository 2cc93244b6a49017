#pragma once
// The one rule for what a media view may load: a local file only when its
// canonical path lies directly inside one of the app's media folders
// (models/media_folders.h) below one of the media roots (the app's data
// folder, and the documents folder earlier versions saved into), and a
// network address only when it is HTTPS on a media
// host (validateFalDownloadUrl). Every image and video load asks it first;
// the network access manager of the QML engine asks it again for every
// request, so a source set some other way is refused too.
#include <QString>
#include <QStringList>
#include <QUrl>

namespace orvel {

class MediaAccessGuard {
public:
  // mediaRoots: where the media folders live; mediaHosts: the download
  // allow-list (falDefaultMediaHosts() in the app).
  MediaAccessGuard(QStringList mediaRoots, QStringList mediaHosts);
  MediaAccessGuard(const QString &mediaRoot, QStringList mediaHosts)
      : MediaAccessGuard(QStringList{mediaRoot}, std::move(mediaHosts)) {}
  // Allows nothing.
  MediaAccessGuard() = default;
  // The app's data folder, the user's documents folder and the build's
  // media hosts.
  static MediaAccessGuard defaults();

  // The names of the folders generated media is saved in.
  static bool isMediaFolderName(const QString &name);

  // The canonical path of a regular file inside a media folder, or "" when
  // the file is missing or lies anywhere else.
  QString allowedLocalFile(const QString &path) const;
  bool allowsLocalFile(const QString &path) const { return !allowedLocalFile(path).isEmpty(); }
  // "" when the address may be fetched, else why not (the text form of the
  // validation error).
  QString networkRefusal(const QString &url) const;
  bool allowsNetworkUrl(const QString &url) const { return networkRefusal(url).isEmpty(); }
  // A URL given to an image or the player: a file URL of an allowed file or
  // an allowed network address.
  bool allowsSource(const QUrl &url) const;

  const QStringList &mediaRoots() const { return _mediaRoots; }
  const QStringList &mediaHosts() const { return _mediaHosts; }

private:
  QStringList _mediaRoots;
  QStringList _mediaFolders;
  QStringList _mediaHosts;
};

} // namespace orvel
