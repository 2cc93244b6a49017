#pragma once
// Firebase Authentication over its public REST protocol: anonymous sign-up,
// ID tokens (cached, refreshed five minutes before they expire or on
// demand, one refresh at a time), account deletion and an auth-state
// stream. The session (user id and refresh token) persists only in the
// secure store; the ID token stays in memory.
//
// A stored session that cannot be read (a locked keyring, a D-Bus time-out)
// is never taken for "no session": the account is then unavailable, every
// operation below fails with "keychain-unavailable" and nothing is signed
// up or written; the next initialize() reads again.
#include "core/json.h"
#include "core/stream.h"
#include "platform/firebase/firebase_auth_endpoints.h"
#include "platform/firebase/firebase_auth_exception.h"
#include "platform/firebase/firebase_auth_user.h"
#include "platform/http/http_client.h"
#include "platform/kv/key_value_store.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class Timers;

class FirebaseAuthLatch;

class FirebaseAuth : public std::enable_shared_from_this<FirebaseAuth> {
public:
  struct Config {
    QString apiKey;
    std::optional<QString> emulatorHost;  // "host:port"; none for production
    std::shared_ptr<HttpClient> http;     // none: a client of its own
    std::shared_ptr<KeyValueStore> store; // none: the session lives in memory only
    Timers *timers = nullptr;             // the limits and expiry clock; none: the installed ones
  };

  // Stored under this key of the store.
  static constexpr const char *kSessionKey = "auth_firebase_user";
  // The longest wait for one answer of the Auth service; a later answer
  // fails as a network failure ("network-request-failed").
  static constexpr std::chrono::milliseconds kRequestTimeout{30'000};

  static std::shared_ptr<FirebaseAuth> create(Config config);

  // Restores the persisted session once; later calls wait for that load.
  // Every operation below waits for it first. A failed read is tried again
  // on the store's schedule; when it still fails, initialize() completes
  // with sessionUnavailable() set, and the next call reads again.
  QCoro::Task<void> initialize();
  bool isInitialized() const { return _initialized; }
  // The stored session could not be read; the account is unknown.
  bool sessionUnavailable() const { return _restoreError.has_value(); }
  const std::optional<QString> &restoreError() const { return _restoreError; }

  std::optional<FirebaseUser> currentUser() const;
  // The current state as soon as it is known after subscribing, then every
  // change (sign-in, sign-out, deletion).
  Stream<std::optional<FirebaseUser>> authStateChanges();

  // Keeps a signed-in anonymous user (isNewUser false); otherwise signs up a
  // new anonymous account.
  QCoro::Task<UserCredential> signInAnonymously();
  // None when nobody is signed in. A refresh the backend refuses for good
  // (expired, disabled or deleted account) signs the user out.
  QCoro::Task<std::optional<QString>> getIdToken(bool forceRefresh = false);
  // Deletes the signed-in account on the backend, then signs out.
  QCoro::Task<void> deleteUser();
  QCoro::Task<void> signOut();

  const FirebaseAuthEndpoints &endpoints() const { return _endpoints; }

private:
  struct Session {
    FirebaseUser user;
    QString refreshToken;
    QString idToken;
    qint64 idTokenExpiresAtMillis = 0;
  };
  struct Refresh;

  explicit FirebaseAuth(Config config);

  // initialize(), then fails while the stored session is unreadable.
  QCoro::Task<void> _restored();
  QCoro::Task<Json> _post(QUrl url, QByteArray body, QByteArray contentType);
  QCoro::Task<QString> _refreshIdToken();
  QCoro::Task<void> _persist();
  void _setSession(std::optional<Session> session);
  void _emitState();

  FirebaseAuthEndpoints _endpoints;
  Timers &_timers;
  std::shared_ptr<HttpClient> _http;
  std::shared_ptr<KeyValueStore> _store;
  std::optional<Session> _session;
  std::optional<QString> _restoreError;
  quint64 _generation = 0; // changes with every sign-in and sign-out
  bool _initialized = false;
  std::shared_ptr<FirebaseAuthLatch> _initializing;
  std::shared_ptr<Refresh> _refresh;
  std::vector<std::weak_ptr<StreamController<std::optional<FirebaseUser>>>> _listeners;
};

} // namespace orvel
