/*
 * Keeps one account session, restores it from the key-value store and writes it back, and hands
 * out ID tokens over the Auth REST API. Every public operation first awaits _restored(). That runs
 * initialize() once behind a latch and refuses while the stored record could not be read. _post()
 * sends one request under kRequestTimeout and turns a missing answer or an error body into
 * FirebaseAuthException. Session changes go through _setSession(), which bumps _generation and
 * notifies the stream listeners; coroutines that await across a change compare generations so they
 * can drop stale answers. Only one token refresh runs at a time, and later callers share its
 * outcome.
 */
#include "platform/firebase/firebase_auth.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/task_timeout.h"
#include "platform/firebase/firebase_auth_latch.h"
#include "platform/firebase/firebase_log.h"
#include "platform/kv/failed_read_retry.h"

#include <QUrlQuery>

namespace orvel {

namespace {

// Refreshed this long before the backend's expiry, as the SDKs do.
constexpr qint64 kExpiryMarginMillis = 5 * 60 * 1000;

// The message for any request that got no answer, whether the transport failed or kRequestTimeout
// passed. _post() pairs it with the code "network-request-failed".
const QString kNetworkMessage =
    QStringLiteral("A network error (such as timeout, interrupted connection or unreachable host) has occurred.");

// One row of the lookup done by backendError(): the backend's error name, the code to throw, and a
// fixed message, if the row has one.
struct ServerError {
  const char *server;
  const char *code;
  const char *message; // nullptr: the server's own text
};

// The backend's error names and the codes the SDKs give them.
const ServerError kServerErrors[] = {
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", "requires-recent-login",
     "This operation is sensitive and requires recent authentication. Log in again before retrying this request."},
    {"TOKEN_EXPIRED", "user-token-expired", "The user's credential is no longer valid. The user must sign in again."},
    {"INVALID_ID_TOKEN", "invalid-user-token", "This user's credential isn't valid for this project."},
    {"INVALID_REFRESH_TOKEN", "invalid-user-token", "This user's credential isn't valid for this project."},
    {"USER_NOT_FOUND", "user-not-found", "There is no user record corresponding to this identifier."},
    {"USER_DISABLED", "user-disabled", "The user account has been disabled by an administrator."},
    {"OPERATION_NOT_ALLOWED", "operation-not-allowed", "The given sign-in provider is disabled for this project."},
    {"ADMIN_ONLY_OPERATION", "admin-restricted-operation", "This operation is restricted to administrators only."},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests",
     "We have blocked all requests from this device due to unusual activity. Try again later."},
    {"PROJECT_NOT_FOUND", "project-not-found", nullptr},
    {"API_KEY_INVALID", "invalid-api-key", "Your API key is invalid, please check you have copied it correctly."},
};

// Refusals after which the session cannot come back.
bool endsSession(const QString &code) {
  // A refused refresh ends the session only for these four codes. Other codes, such as
  // "too-many-requests", and network failures leave the session in memory and in the store.
  return code == QLatin1String("user-token-expired") || code == QLatin1String("invalid-user-token") ||
         code == QLatin1String("user-not-found") || code == QLatin1String("user-disabled");
}

FirebaseAuthException backendError(int status, const std::optional<Json> &body) {
  QString serverMessage;
  if (body && body->is_object() && body->contains("error") && (*body)["error"].is_object())
    serverMessage = jsonString((*body)["error"], "message").value_or(QString());
  // "WEAK_PASSWORD : Password should be..." names the error before " : ".
  const QString name = serverMessage.section(QStringLiteral(" : "), 0, 0).trimmed();
  // Example: "TOKEN_EXPIRED" gives "user-token-expired" with the table's message.
  // "PROJECT_NOT_FOUND" keeps the server's own text, because its message is null.
  for (const auto &known : kServerErrors)
    if (name == QLatin1String(known.server))
      return FirebaseAuthException(QString::fromLatin1(known.code),
                                   known.message ? QString::fromLatin1(known.message) : serverMessage);
  if (serverMessage.startsWith(QLatin1String("API key not valid")))
    return FirebaseAuthException(QStringLiteral("invalid-api-key"), serverMessage);
  // Example: a 503 whose body does not parse gives "internal-error" with "The authentication
  // backend answered 503."
  if (serverMessage.isEmpty()) serverMessage = QStringLiteral("The authentication backend answered %1.").arg(status);
  return FirebaseAuthException(QStringLiteral("internal-error"), serverMessage);
}

// Wall-clock millis at which the ID token expires, taking expiresIn as whole seconds. A missing or
// unparsable value counts as 3600 seconds. Example: at 1,000,000 ms with "1800", the result is
// 1,000,000 + 1,800,000 = 2,800,000.
qint64 expiresAt(const Clock &clock, const std::optional<QString> &expiresIn) {
  bool ok = false;
  const qint64 seconds = expiresIn ? expiresIn->toLongLong(&ok) : 0;
  return clock.wallMillis() + (ok ? seconds : 3600) * 1000;
}

} // namespace

// Shared by one running refresh and every caller that joins it. The latch opens when the refresh
// ends; after that, idToken or error tells the outcome.
struct FirebaseAuth::Refresh {
  std::shared_ptr<FirebaseAuthLatch> done = std::make_shared<FirebaseAuthLatch>();
  QString idToken;
  std::exception_ptr error;
};

// Without an injected client it builds one on the resolved timers. _timers is declared before
// _http, so it is already bound when that client is made.
FirebaseAuth::FirebaseAuth(Config config)
    : _endpoints(config.apiKey, config.emulatorHost), _timers(timersOr(config.timers)),
      _http(config.http ? config.http : HttpClient::create(HttpClient::Options{.timers = &_timers})),
      _store(std::move(config.store)) {}

// The constructor is private, so the object always lives in a shared_ptr. Each coroutine below
// takes shared_from_this() to stay alive across its suspensions.
std::shared_ptr<FirebaseAuth> FirebaseAuth::create(Config config) {
  return std::shared_ptr<FirebaseAuth>(new FirebaseAuth(std::move(config)));
}

std::optional<FirebaseUser> FirebaseAuth::currentUser() const {
  if (!_session) return std::nullopt;
  return _session->user;
}

// The first caller reads the store and opens the latch. Callers arriving during that read wait on
// it and return without checking the outcome, which is why _restored() looks at _initialized
// afterwards.
QCoro::Task<void> FirebaseAuth::initialize() {
  auto self = shared_from_this();
  if (_initialized) co_return;
  if (_initializing) {
    FirebaseAuthLatch::Wait wait(_initializing);
    co_await wait;
    co_return;
  }
  // Published before the first co_await, so a second call made during the read finds the latch and
  // waits on it.
  const auto latch = std::make_shared<FirebaseAuthLatch>();
  _initializing = latch;
  std::optional<QString> stored;
  if (_store) {
    const ReadResult<QString> read = co_await FailedReadRetry::read(_timers, _store, QString::fromLatin1(kSessionKey));
    if (read.isFailed()) {
      // Not "no session": signing up now would put a new account over the
      // user's. Stay uninitialised so that the next call reads again.
      qCWarning(lcFirebase).noquote() << "the stored session could not be read:" << read.error;
      // Kept for sessionUnavailable() and restoreError(). _initialized stays false, so the next
      // initialize() starts a fresh read.
      _restoreError = read.error;
      _initializing.reset();
      latch->open();
      co_return;
    }
    stored = read.value;
  }
  // A successful read clears any earlier failure, whether or not a session was stored.
  _restoreError.reset();
  if (stored) {
    const auto record = parseJsonObject(*stored);
    const auto uid = record ? jsonString(*record, "uid") : std::nullopt;
    const auto refreshToken = record ? jsonString(*record, "refreshToken") : std::nullopt;
    // A session of another backend (the emulator, say) cannot be refreshed here.
    const bool sameBackend = record && jsonString(*record, "backend") == _endpoints.backendId();
    // A record that is not valid JSON, lacks or has an empty uid or refresh token, or comes from
    // another backend is ignored. The state is then signed out, but the stored value stays until
    // the next _persist().
    if (uid && !uid->isEmpty() && refreshToken && !refreshToken->isEmpty() && sameBackend) {
      // A restored session has no ID token yet. The first getIdToken() finds the empty token stale
      // and refreshes it.
      Session session;
      session.user.uid = *uid;
      session.user.isAnonymous = jsonBool(*record, "isAnonymous").value_or(false);
      session.refreshToken = *refreshToken;
      // Assigned directly rather than through _setSession(). The generation stays as it is, and
      // the _emitState() below notifies listeners once.
      _session = std::move(session);
    }
  }
  // Waiters resume later from the event loop, after this coroutine has finished the state and
  // notified the listeners.
  _initialized = true;
  _initializing.reset();
  latch->open();
  _emitState();
}

QCoro::Task<void> FirebaseAuth::_restored() {
  auto self = shared_from_this();
  co_await initialize();
  // initialize() returns with _initialized false only after a failed read. That holds whether this
  // call did the read or waited on another call's read.
  if (!_initialized)
    throw FirebaseAuthException(QStringLiteral("keychain-unavailable"),
                                QStringLiteral("The stored session could not be read; the account is unavailable."));
}

// Holds the object only weakly, so a stream nobody disposes of does not keep it alive. If the
// object is gone when the callback runs, the stream just closes.
Stream<std::optional<FirebaseUser>> FirebaseAuth::authStateChanges() {
  std::weak_ptr<FirebaseAuth> weak = shared_from_this();
  return Stream<std::optional<FirebaseUser>>::lazy([weak](auto controller) {
    auto self = weak.lock();
    if (!self) {
      controller->close();
      return;
    }
    // Stored weakly. _emitState() prunes controllers that are gone, cancelled or closed.
    self->_listeners.push_back(controller);
    // Before initialisation the state is not known yet; initialize() tells.
    if (self->_initialized) controller->add(self->currentUser());
  });
}

// Sends the same current user to every live listener. Dead entries are pruned first, so the vector
// does not grow with every subscription.
void FirebaseAuth::_emitState() {
  const auto user = currentUser();
  std::erase_if(_listeners, [](const auto &weak) {
    auto controller = weak.lock();
    return !controller || controller->isCancelled() || controller->isClosed();
  });
  for (const auto &weak : _listeners)
    if (auto controller = weak.lock()) controller->add(user);
}

void FirebaseAuth::_setSession(std::optional<Session> session) {
  // Every session change, sign-out included, bumps the generation. Coroutines that read it before
  // awaiting compare it afterwards to detect a change in between.
  ++_generation;
  _session = std::move(session);
  _emitState();
}

// Writes uid, anonymity, refresh token and backend id as JSON under kSessionKey, or removes the
// key when signed out. The ID token and its expiry are never written. Without a store it does
// nothing.
QCoro::Task<void> FirebaseAuth::_persist() {
  auto self = shared_from_this();
  if (!_store) co_return;
  if (!_session) {
    co_await _store->removeValue(QString::fromLatin1(kSessionKey));
    co_return;
  }
  Json record = Json::object();
  record["uid"] = _session->user.uid.toStdString();
  record["isAnonymous"] = _session->user.isAnonymous;
  record["refreshToken"] = _session->refreshToken.toStdString();
  // initialize() compares this value, so a production session is not restored under the emulator,
  // nor the reverse.
  record["backend"] = _endpoints.backendId().toStdString();
  // A failed write leaves the session in memory; the next start signs in anew.
  co_await _store->writeValue(QString::fromLatin1(kSessionKey), toJsonQString(record));
}

// Sends one POST and returns its JSON object. An HTTP client failure or a timeout gives
// "network-request-failed". A non-200 status, a body that is not a JSON object, or an object with
// an "error" key goes through backendError().
QCoro::Task<Json> FirebaseAuth::_post(QUrl url, QByteArray body, QByteArray contentType) {
  auto self = shared_from_this();
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("Content-Type", contentType);
  request.body = std::move(body);
  HttpResponse response;
  bool reached = true;
  CancelSource attempt;
  try {
    response = co_await withTimeout(_timers, _http->send(std::move(request), attempt.token()), kRequestTimeout,
                                    QStringLiteral("no answer"), attempt);
  } catch (const HttpClientException &) {
    reached = false;
  } catch (const TimeoutException &) {
    reached = false;
  }
  if (!reached) throw FirebaseAuthException(QStringLiteral("network-request-failed"), kNetworkMessage);
  // Parsed for error statuses too, because backendError() reads the error name from the body.
  const auto json = parseJson(std::string_view(response.body.constData(), response.body.size()));
  if (response.statusCode != 200 || !json || !json->is_object() || json->contains("error"))
    throw backendError(response.statusCode, json);
  co_return *json;
}

// A restored anonymous session is returned as is with isNewUser false, even before it has an ID
// token. With a non-anonymous user or with nobody signed in, it signs up a new account, which
// replaces the session.
QCoro::Task<UserCredential> FirebaseAuth::signInAnonymously() {
  auto self = shared_from_this();
  co_await _restored();
  if (_session && _session->user.isAnonymous) co_return UserCredential{_session->user, false};

  const Json answer =
      co_await _post(_endpoints.accounts(QStringLiteral("signUp")),
                     QByteArray::fromStdString(toJsonText(Json{{"returnSecureToken", true}})), "application/json");
  const auto uid = jsonString(answer, "localId");
  const auto idToken = jsonString(answer, "idToken");
  const auto refreshToken = jsonString(answer, "refreshToken");
  // All three fields are required. An incomplete answer throws and leaves the current session
  // unchanged.
  if (!uid || !idToken || !refreshToken)
    throw FirebaseAuthException(QStringLiteral("internal-error"), QStringLiteral("The sign-up answer is incomplete."));
  Session session;
  session.user = FirebaseUser{*uid, true};
  session.refreshToken = *refreshToken;
  session.idToken = *idToken;
  session.idTokenExpiresAtMillis = expiresAt(_timers.clock(), jsonString(answer, "expiresIn"));
  // Listeners hear of the new user before the write to the store is awaited.
  _setSession(std::move(session));
  co_await _persist();
  co_return UserCredential{FirebaseUser{*uid, true}, true};
}

// Example: a token expiring at 3,600,000 ms is served from the cache while the clock reads below
// 3,600,000 - 300,000 = 3,300,000. From then on, or with forceRefresh, a refresh runs. An empty
// token, as after a restore, always refreshes.
QCoro::Task<std::optional<QString>> FirebaseAuth::getIdToken(bool forceRefresh) {
  auto self = shared_from_this();
  co_await _restored();
  if (!_session) co_return std::nullopt;
  const bool fresh =
      !_session->idToken.isEmpty() && _timers.clock().wallMillis() < _session->idTokenExpiresAtMillis - kExpiryMarginMillis;
  if (fresh && !forceRefresh) {
    // co_return of QCoro 0.8 moves from an lvalue it is given: hand it a copy.
    const QString cached = _session->idToken;
    co_return cached;
  }
  co_return co_await _refreshIdToken();
}

// A caller that arrives while a refresh is running waits on its latch and returns the same token
// or rethrows the same error. No second request is sent.
QCoro::Task<QString> FirebaseAuth::_refreshIdToken() {
  auto self = shared_from_this();
  const std::shared_ptr<Refresh> running = _refresh;
  if (running) {
    FirebaseAuthLatch::Wait wait(running->done);
    co_await wait;
    if (running->error) std::rethrow_exception(running->error);
    const QString idToken = running->idToken; // a copy: co_return moves from what it gets
    co_return idToken;
  }
  // Published before the first co_await, so callers arriving during the request join it.
  auto refresh = std::make_shared<Refresh>();
  _refresh = refresh;
  // Compared once the answer or the refusal arrives, to decide whether this refresh may still
  // change the session.
  const quint64 generation = _generation;
  QUrlQuery form;
  form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
  // Reads _session without checking it. getIdToken() has just confirmed that a session exists.
  form.addQueryItem(QStringLiteral("refresh_token"), _session->refreshToken);
  bool rotated = false;
  bool ended = false;
  try {
    const Json answer =
        co_await _post(_endpoints.token(), form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
    const auto idToken = jsonString(answer, "id_token");
    if (!idToken)
      throw FirebaseAuthException(QStringLiteral("internal-error"), QStringLiteral("The token answer is incomplete."));
    // Set even when the session has changed in the meantime, so joined callers still get the token
    // this request obtained.
    refresh->idToken = *idToken;
    // A sign-out or another sign-in meanwhile makes this answer stale.
    if (generation == _generation && _session) {
      _session->idToken = *idToken;
      _session->idTokenExpiresAtMillis = expiresAt(_timers.clock(), jsonString(answer, "expires_in"));
      const auto newRefreshToken = jsonString(answer, "refresh_token");
      // Only a new, non-empty refresh token counts as rotated and causes a store write. An
      // unchanged one saves that write.
      if (newRefreshToken && !newRefreshToken->isEmpty() && *newRefreshToken != _session->refreshToken) {
        _session->refreshToken = *newRefreshToken;
        rotated = true;
      }
    }
  } catch (const FirebaseAuthException &e) {
    refresh->error = std::current_exception();
    // Signs out only for a refusal that ends the session, and only if no other session change
    // happened while the request was out.
    if (endsSession(e.code()) && generation == _generation) {
      _setSession(std::nullopt);
      ended = true;
    }
  } catch (...) {
    refresh->error = std::current_exception();
  }
  // Cleared before the latch opens, so a caller resumed by it, or arriving later, starts a fresh
  // refresh instead of joining this finished one.
  if (_refresh == refresh) _refresh.reset();
  refresh->done->open();
  if (refresh->error) {
    // The removal reaches the store before the error propagates, so the refused session is not
    // restored on the next start.
    if (ended) co_await _persist();
    std::rethrow_exception(refresh->error);
  }
  // Written so that the next start restores the current refresh token rather than the replaced
  // one.
  if (rotated) co_await _persist();
  const QString idToken = refresh->idToken;
  co_return idToken;
}

// Gets a valid ID token, refreshing it if needed, then asks the backend to delete the account. It
// signs out only if the session did not change during these requests. A failed delete throws from
// _post() and leaves the user signed in.
QCoro::Task<void> FirebaseAuth::deleteUser() {
  auto self = shared_from_this();
  co_await _restored();
  if (!_session) throw FirebaseAuthException(QStringLiteral("no-current-user"), QStringLiteral("No user currently signed in."));
  const quint64 generation = _generation;
  const std::optional<QString> idToken = co_await getIdToken(false);
  // Also fails when the session changed while the token was being fetched. A token belonging to a
  // user who signed in meanwhile is then never used to delete that account.
  if (!idToken || generation != _generation)
    throw FirebaseAuthException(QStringLiteral("no-current-user"), QStringLiteral("No user currently signed in."));
  co_await _post(_endpoints.accounts(QStringLiteral("delete")),
                 QByteArray::fromStdString(toJsonText(Json{{"idToken", idToken->toStdString()}})), "application/json");
  if (generation == _generation) {
    _setSession(std::nullopt);
    co_await _persist();
  }
}

// With nobody signed in it returns without writing anything. Otherwise listeners hear of the
// sign-out before the key is removed from the store.
QCoro::Task<void> FirebaseAuth::signOut() {
  auto self = shared_from_this();
  co_await _restored();
  if (!_session) co_return;
  _setSession(std::nullopt);
  co_await _persist();
}

} // namespace orvel
