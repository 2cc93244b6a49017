/*
 * Parses a DSN into its keys, its project and the envelope address derived from it, and builds the
 * auth header from them.
 */
#include "platform/crash/sentry_dsn.h"

namespace orvel {

std::optional<SentryDsn> SentryDsn::parse(const QString &text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) return std::nullopt;
  if (url.host().isEmpty() || url.userName().isEmpty()) return std::nullopt;
  QString path = url.path();
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return std::nullopt;
  const QString project = path.mid(slash + 1);
  if (project.isEmpty()) return std::nullopt;
  const QString prefix = path.left(slash); // "" or "/some/path"

  SentryDsn dsn;
  dsn._text = text.trimmed();
  dsn._publicKey = url.userName();
  dsn._secretKey = url.password();
  dsn._projectId = project;
  QUrl envelope;
  envelope.setScheme(url.scheme());
  envelope.setHost(url.host());
  envelope.setPort(url.port());
  envelope.setPath(prefix + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
  dsn._envelopeUrl = envelope;
  return dsn;
}

QByteArray SentryDsn::authHeader(const QString &client) const {
  QString value = QStringLiteral("Sentry sentry_version=7, sentry_client=%1, sentry_key=%2").arg(client, _publicKey);
  // The secret is added only when the DSN carried one.
  if (!_secretKey.isEmpty()) value += QStringLiteral(", sentry_secret=") + _secretKey;
  return value.toUtf8();
}

} // namespace orvel
