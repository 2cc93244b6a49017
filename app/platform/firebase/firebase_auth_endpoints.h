#pragma once
// Where the authentication REST calls go: the production hosts, or the
// local emulator named by FIREBASE_AUTH_EMULATOR_HOST ("host:port"), which
// serves both APIs over plain HTTP below paths named after the hosts.
#include <QString>
#include <QUrl>

#include <optional>

namespace orvel {

class FirebaseAuthEndpoints {
public:
  // emulatorHost: none for production.
  FirebaseAuthEndpoints(QString apiKey, std::optional<QString> emulatorHost);
  // From the environment: FIREBASE_AUTH_EMULATOR_HOST when set and not empty.
  static std::optional<QString> emulatorHostFromEnvironment();

  // identitytoolkit "accounts:<method>" with the API key.
  QUrl accounts(const QString &method) const;
  // securetoken's token exchange with the API key.
  QUrl token() const;
  bool usesEmulator() const { return _emulatorHost.has_value(); }
  // Tells stored sessions of one backend from another's.
  QString backendId() const;

private:
  QUrl _withKey(QString url) const;

  QString _apiKey;
  std::optional<QString> _emulatorHost;
};

} // namespace orvel
