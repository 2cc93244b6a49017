/*
 * Parses an address strictly and passes it to the injected opener only when the scheme is https
 * and there is a host. A missing opener, or an exception from it, counts as not opened.
 */
#include "views/onboarding/https_link_opener.h"

#include <QDesktopServices>

namespace orvel {

HttpsLinkOpener::HttpsLinkOpener(UrlOpener opener) : _opener(std::move(opener)) {}

bool HttpsLinkOpener::open(const QString &address) const {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty() || !_opener)
    return false;
  try {
    return _opener(url);
  } catch (...) {
    return false;
  }
}

HttpsLinkOpener::UrlOpener HttpsLinkOpener::desktopOpener() {
  return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

} // namespace orvel
