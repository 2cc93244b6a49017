/*
 * Refuses any address that is not a valid https URL with a host, and hands the rest to an
 * injectable opener that defaults to the desktop's. An exception from the opener becomes false.
 */
#include "views/https_link_opener.h"

#include <QDesktopServices>

namespace orvel {

HttpsLinkOpener::HttpsLinkOpener(UrlOpener opener) : _opener(std::move(opener)) {
  if (!_opener) _opener = desktopOpener();
}

std::optional<QUrl> HttpsLinkOpener::httpsUrl(const QString &address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
  return url;
}

bool HttpsLinkOpener::open(const QString &address) const {
  const std::optional<QUrl> url = httpsUrl(address);
  if (!url) return false;
  try {
    return _opener(*url);
  } catch (...) {
    return false;
  }
}

HttpsLinkOpener::UrlOpener HttpsLinkOpener::desktopOpener() {
  return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

} // namespace orvel
