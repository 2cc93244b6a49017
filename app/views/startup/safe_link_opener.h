#pragma once
// Opens links in the user's browser, https addresses only: a link that
// names another scheme (file:, a custom handler, plain http) is refused.
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvel {

class SafeLinkOpener {
public:
  // Opens an address; false when the system could not.
  using Opener = std::function<bool(const QUrl &)>;

  // None: the desktop's browser.
  explicit SafeLinkOpener(Opener opener = {});

  // An https address with a host, or none.
  static std::optional<QUrl> httpsUrl(const QString &address);
  // False when the address is refused or could not be opened.
  bool open(const QString &address) const;

private:
  Opener _opener;
};

} // namespace orvel
