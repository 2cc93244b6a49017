#pragma once
// Opens a configured web page in the system browser, only over https: an
// address with any other scheme is never handed to the system.
#include <QString>
#include <QUrl>

#include <functional>

namespace orvel {

class HttpsLinkOpener {
public:
  // Opens a URL in the platform's handler; true when it did. May throw.
  using UrlOpener = std::function<bool(const QUrl &)>;

  explicit HttpsLinkOpener(UrlOpener opener);

  // True when the address is https and the system opened it.
  bool open(const QString &address) const;

  // The platform's opener (QDesktopServices).
  static UrlOpener desktopOpener();

private:
  UrlOpener _opener;
};

} // namespace orvel
