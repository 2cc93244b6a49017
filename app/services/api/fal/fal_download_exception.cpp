/*
 * Builds the exception text from the message and a shortened url, while keeping the bare message
 * and the full url for callers.
 */
#include "services/api/fal/fal_download_exception.h"

namespace orvel {

FalDownloadException::FalDownloadException(const QString &message, QString url)
    : AppException(message + QStringLiteral(" (URL: ") + truncateUrl(url) + QStringLiteral(")")), _falMessage(message),
      _url(std::move(url)) {}

QString FalDownloadException::truncateUrl(const QString &url) {
  // A 50-character url becomes its first 30 characters plus "..."; urls of 40 characters or fewer
  // stay whole.
  if (url.size() <= 40) return url;
  return url.left(30) + QStringLiteral("...");
}

} // namespace orvel
