/*
 * Checks media download addresses against the build's list of media hosts. falDefaultMediaHosts
 * splits the semicolon-separated build setting into trimmed lowercase entries;
 * validateFalDownloadUrl throws unless the URL is HTTPS and isAllowedFalHost accepts its host.
 */
#include "services/api/fal/fal_url_validation.h"

#include "core/errors.h"
#include "orvel_build_settings.h"

#include <QUrl>

namespace orvel {

QStringList falDefaultMediaHosts() {
  QStringList hosts;
  // Empty pieces, such as one after a trailing ';', are skipped.
  for (const QString &entry : QString::fromUtf8(build::kMediaHosts).split(QLatin1Char(';'), Qt::SkipEmptyParts))
    hosts << entry.trimmed().toLower();
  return hosts;
}

void validateFalDownloadUrl(const QString &url, const QStringList &mediaHosts) {
  const QUrl parsed(url, QUrl::TolerantMode);
  // A URL that fails to parse has no scheme and is reported as "invalid".
  const QString scheme = parsed.isValid() ? parsed.scheme() : QString();
  if (scheme != QLatin1String("https"))
    throw Exception(QStringLiteral("Security: URL must use HTTPS (got: ") +
                    (scheme.isEmpty() ? QStringLiteral("invalid") : scheme) + QStringLiteral(")"));
  const QString host = parsed.host();
  if (!isAllowedFalHost(host, mediaHosts)) throw Exception(QStringLiteral("Security: URL from unexpected domain: ") + host);
}

bool isAllowedFalHost(const QString &host, const QStringList &mediaHosts) {
  if (host.isEmpty()) return false;
  const QString h = host.toLower();
  for (const QString &entry : mediaHosts)
    if (h == entry.toLower()) return true;
  // With entry "example.com": "cdn.example.com" passes, "a.b.example.com" fails because its label
  // "a.b" holds a dot, and "badexample.com" fails because the suffix starts with the dot.
  for (const QString &entry : mediaHosts) {
    const QString suffix = QLatin1Char('.') + entry.toLower();
    if (!h.endsWith(suffix)) continue;
    const QString label = h.left(h.size() - suffix.size());
    if (!label.isEmpty() && !label.contains(QLatin1Char('.'))) return true;
  }
  return false;
}

} // namespace orvel
