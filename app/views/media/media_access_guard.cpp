/*
 * Implements the media rule by delegating: local paths go to the media folder helpers, using
 * folders derived once from the roots, and addresses go to the download URL validation, using the
 * host list.
 */
#include "views/media/media_access_guard.h"

#include "core/errors.h"
#include "models/media_folders.h"
#include "services/api/fal/fal_url_validation.h"

namespace orvel {

// _mediaFolders is initialised from the member _mediaRoots, so it depends on _mediaRoots being
// declared before it.
MediaAccessGuard::MediaAccessGuard(QStringList mediaRoots, QStringList mediaHosts)
    : _mediaRoots(std::move(mediaRoots)), _mediaFolders(media_folders::foldersIn(_mediaRoots)),
      _mediaHosts(std::move(mediaHosts)) {}

MediaAccessGuard MediaAccessGuard::defaults() {
  return MediaAccessGuard(QStringList{media_folders::defaultRoot(), media_folders::legacyRoot()}, falDefaultMediaHosts());
}

bool MediaAccessGuard::isMediaFolderName(const QString &name) { return media_folders::isName(name); }

QString MediaAccessGuard::allowedLocalFile(const QString &path) const {
  return media_folders::fileDirectlyIn(path, _mediaFolders);
}

QString MediaAccessGuard::networkRefusal(const QString &url) const {
  // Turns the validation's AppException into text, so "" means allowed; an exception of another
  // type propagates.
  try {
    validateFalDownloadUrl(url, _mediaHosts);
    return {};
  } catch (const AppException &error) {
    return error.textForm();
  }
}

bool MediaAccessGuard::allowsSource(const QUrl &url) const {
  // File URLs go to the local check, and every other URL is judged in fully encoded form by the
  // address rule.
  if (url.isLocalFile()) return allowsLocalFile(url.toLocalFile());
  return allowsNetworkUrl(url.toString(QUrl::FullyEncoded));
}

} // namespace orvel
