#pragma once
// Opens a web page in the user's browser, https addresses only: a link that
// names another scheme (file:, a custom handler, plain http) is never handed
// to the system.
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvel {

class HttpsLinkOpener {
public:
  // Opens a URL in the platform's handler; true when it did. May throw.
  using UrlOpener = std::function<bool(const QUrl &)>;

  // None: the platform's opener (desktopOpener).
  explicit HttpsLinkOpener(UrlOpener opener = {});

  // An https address with a host, or none.
  static std::optional<QUrl> httpsUrl(const QString &address);
  // True when the address is https and the system opened it; false when it
  // is refused, could not be opened or the opener threw.
  bool open(const QString &address) const;

  // The platform's opener (QDesktopServices).
  static UrlOpener desktopOpener();

private:
  UrlOpener _opener;
};

} // namespace orvel
