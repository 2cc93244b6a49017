#pragma once
// A crash-report DSN: <scheme>://<public key>[:<secret>]@<host>[:port]/[path/]<project>.
#include <QString>
#include <QUrl>

#include <optional>

namespace orvel {

class SentryDsn {
public:
  // None for anything that is not a usable DSN.
  static std::optional<SentryDsn> parse(const QString &text);

  const QString &text() const { return _text; }
  const QString &publicKey() const { return _publicKey; }
  const QString &projectId() const { return _projectId; }
  // <scheme>://<host>[:port]/[path/]api/<project>/envelope/
  const QUrl &envelopeUrl() const { return _envelopeUrl; }
  // The X-Sentry-Auth header value for a client name such as "orvel.crash/1.0.0".
  QByteArray authHeader(const QString &client) const;

private:
  QString _text;
  QString _publicKey;
  QString _secretKey;
  QString _projectId;
  QUrl _envelopeUrl;
};

} // namespace orvel
