#pragma once
// A failed media download: "FalDownloadException: <message> (URL: <url>)",
// the url cut to 30 characters and "..." when longer than 40.
#include "core/errors.h"

namespace orvel {

class FalDownloadException : public AppException {
public:
  FalDownloadException(const QString &message, QString url);

  QString typeName() const override { return QStringLiteral("FalDownloadException"); }
  // The message without the url.
  const QString &falMessage() const { return _falMessage; }
  // The media url, or the destination path of a file that failed validation.
  const QString &url() const { return _url; }

  static QString truncateUrl(const QString &url);

private:
  QString _falMessage;
  QString _url;
};

} // namespace orvel
