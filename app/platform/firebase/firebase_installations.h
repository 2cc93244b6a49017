#pragma once
// The client side of Firebase Installations: registers this installation
// once (a random FID), keeps its refresh token and a short-lived auth token,
// and renews the auth token an hour before it expires. The identity and its
// tokens live only in the secure store (and in memory). One registration or
// renewal runs at a time; concurrent callers wait for it. A stored identity
// that cannot be read is never replaced: the call fails, nothing is
// registered or written, and the next call reads again.
#include "core/errors.h"
#include "platform/firebase/firebase_options.h"
#include "platform/http/http_client.h"
#include "platform/kv/key_value_store.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace orvel {

class Timers;

// "FirebaseInstallationsException: <what> (<status>)".
class FirebaseInstallationsException : public AppException {
public:
  FirebaseInstallationsException(QString message, int status = 0) : AppException(std::move(message)), _status(status) {}
  QString typeName() const override { return QStringLiteral("FirebaseInstallationsException"); }
  int status() const { return _status; }

private:
  int _status;
};

class FirebaseInstallations : public std::enable_shared_from_this<FirebaseInstallations> {
public:
  static constexpr const char *kSdkVersion = "orvel:1.0.0";
  static constexpr const char *kStoreKey = "auth_firebase_installation";
  // The longest wait for one answer of the Installations service.
  static constexpr std::chrono::milliseconds kRequestTimeout{30'000};

  struct Config {
    FirebaseOptions options;
    std::shared_ptr<HttpClient> http;     // none: a client of its own
    std::shared_ptr<KeyValueStore> store; // none: the identity lives in memory only
    Timers *timers = nullptr;             // the limit and expiry clock; none: the installed ones
  };

  static std::shared_ptr<FirebaseInstallations> create(Config config);

  // The installation id, registering this installation when needed.
  QCoro::Task<QString> getId();
  // A valid auth token; a new one when forced or about to expire.
  QCoro::Task<QString> getToken(bool forceRefresh = false);

  // A new random FID: 22 characters of URL-safe Base64, the first of c-f.
  static QString generateFid();

private:
  struct Entry {
    QString fid;
    QString refreshToken;
    QString authToken;
    qint64 authTokenExpiresAtMillis = 0;
  };
  struct Flight;

  explicit FirebaseInstallations(Config config);

  QCoro::Task<void> _ensureRegistered();
  QCoro::Task<void> _load();
  QCoro::Task<void> _register();
  QCoro::Task<void> _refreshToken();
  QCoro::Task<void> _persist();
  QCoro::Task<HttpResponse> _post(QUrl url, QByteArray body, QByteArray authorization);
  // One request bounded by kRequestTimeout (which fails as HttpClientException).
  QCoro::Task<HttpResponse> _send(HttpRequest request);
  bool _tokenIsFresh() const;

  FirebaseOptions _options;
  std::shared_ptr<HttpClient> _http;
  std::shared_ptr<KeyValueStore> _store;
  Timers &_timers;
  std::optional<Entry> _entry;
  bool _loaded = false;
  std::shared_ptr<Flight> _flight; // the registration or renewal under way
};

} // namespace orvel
