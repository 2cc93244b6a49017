/*
 * Builds the REST addresses for the account calls and the token exchange, each with the API key as
 * its "key" query parameter. They point at the production hosts over HTTPS, or over HTTP at the
 * emulator host, with the production host name as the first path segment. It also names the
 * backend, so stored sessions of different backends can be told apart.
 */
#include "platform/firebase/firebase_auth_endpoints.h"

#include <QUrlQuery>

namespace orvel {

FirebaseAuthEndpoints::FirebaseAuthEndpoints(QString apiKey, std::optional<QString> emulatorHost)
    : _apiKey(std::move(apiKey)), _emulatorHost(std::move(emulatorHost)) {}

// Surrounding whitespace is trimmed. An unset or blank variable gives production.
std::optional<QString> FirebaseAuthEndpoints::emulatorHostFromEnvironment() {
  const QString host = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST").trimmed();
  if (host.isEmpty()) return std::nullopt;
  return host;
}

// Replaces any query the URL had with the single key parameter.
QUrl FirebaseAuthEndpoints::_withKey(QString url) const {
  QUrl out(url);
  QUrlQuery query;
  // The emulator refuses a request without a key but takes any; a
  // development build has none.
  const QString key = _apiKey.isEmpty() && _emulatorHost ? QStringLiteral("local-emulator-key") : _apiKey;
  query.addQueryItem(QStringLiteral("key"), key);
  out.setQuery(query);
  return out;
}

QUrl FirebaseAuthEndpoints::accounts(const QString &method) const {
  const QString base = _emulatorHost ? QStringLiteral("http://%1/identitytoolkit.googleapis.com").arg(*_emulatorHost)
                                     : QStringLiteral("https://identitytoolkit.googleapis.com");
  return _withKey(base + QStringLiteral("/v1/accounts:") + method);
}

QUrl FirebaseAuthEndpoints::token() const {
  const QString base = _emulatorHost ? QStringLiteral("http://%1/securetoken.googleapis.com").arg(*_emulatorHost)
                                     : QStringLiteral("https://securetoken.googleapis.com");
  return _withKey(base + QStringLiteral("/v1/token"));
}

// The emulator id includes host and port, so a session stored against one emulator address is not
// restored against another.
QString FirebaseAuthEndpoints::backendId() const {
  return _emulatorHost ? QStringLiteral("emulator:") + *_emulatorHost : QStringLiteral("production");
}

} // namespace orvel
