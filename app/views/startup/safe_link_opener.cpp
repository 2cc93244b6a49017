/*
 * Lets through only https URLs with a host and hands them to an opener, the desktop's by default.
 */
#include "views/startup/safe_link_opener.h"

#include <QDesktopServices>

namespace orvel {

SafeLinkOpener::SafeLinkOpener(Opener opener) : _opener(std::move(opener)) {
  if (!_opener) _opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

std::optional<QUrl> SafeLinkOpener::httpsUrl(const QString &address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  // The scheme is compared lowercased, so "HTTPS" passes; "https:/x" has no host and is refused.
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
  return url;
}

bool SafeLinkOpener::open(const QString &address) const {
  const std::optional<QUrl> url = httpsUrl(address);
  return url && _opener(*url);
}

} // namespace orvel
