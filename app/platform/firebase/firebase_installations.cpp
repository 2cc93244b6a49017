/*
 * Gives the app a persisted installation identity (FID and refresh token) plus a short-lived auth
 * token from the Installations REST API. getId() and getToken() loop until the state they need is
 * present. Whichever step first needs the store or the network sets a Flight in _flight. Any
 * caller that finds a flight waits on it, shares its failure, and then checks the state again from
 * the top. _ensureRegistered() loads the stored record once and registers a new FID when none is
 * usable. _refreshToken() renews the auth token and registers anew when the backend no longer
 * knows the FID. Each change is written back through _persist().
 */
#include "platform/firebase/firebase_installations.h"

#include "core/clock.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "core/task_timeout.h"
#include "platform/firebase/firebase_log.h"
#include "platform/kv/failed_read_retry.h"

#include <QRandomGenerator>

#include <cmath>
#include <coroutine>
#include <vector>

namespace orvel {

namespace {

// Makes tokens count as stale an hour before they expire, so getToken() renews them early.
constexpr qint64 kTokenRenewalMarginMillis = 60 * 60 * 1000; // renew an hour early

// Returns the backend's error.message, or an empty string when the body is not a JSON object
// carrying one. It only lengthens failure messages.
QString errorDetail(const HttpResponse &response) {
  if (auto body = parseJsonObject(response.bodyText())) {
    if (auto error = body->find("error"); error != body->end() && error->is_object())
      if (auto message = jsonString(*error, "message")) return *message;
  }
  return QString();
}

// Reads the token lifetime from a "<seconds>s" string. Example: "604800s" gives 604,800,000 ms and
// "1.5s" gives 1,500. A missing, unparsable, infinite or non-positive value gives 0, so the token
// is stale at once.
qint64 expiresInMillis(const Json &token) {
  const auto text = jsonString(token, "expiresIn").value_or(QString());
  QString seconds = text;
  if (seconds.endsWith(QLatin1Char('s'))) seconds.chop(1);
  bool ok = false;
  const double value = seconds.toDouble(&ok);
  return ok && std::isfinite(value) && value > 0 ? qint64(value * 1000) : 0;
}

} // namespace

// A registration or renewal under way; later callers wait on it.
struct FirebaseInstallations::Flight {
  bool done = false;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;

  // Marks the flight finished with its error, if any. Each waiter resumes later from the event
  // loop, never inside this call, so the finishing coroutine completes first.
  void finish(std::exception_ptr failure) {
    done = true;
    error = std::move(failure);
    for (auto handle : std::exchange(waiters, {})) postToEventLoop([handle]() { handle.resume(); });
  }
};

namespace {

// Awaiter for a Flight. It returns at once when the flight is done and rethrows the flight's error
// on resume, so every waiter on a failed flight fails the same way.
template <class F> class FlightWait {
public:
  explicit FlightWait(std::shared_ptr<F> flight) : _flight(std::move(flight)) {}
  bool await_ready() const noexcept { return _flight->done; }
  void await_suspend(std::coroutine_handle<> handle) { _flight->waiters.push_back(handle); }
  void await_resume() const {
    if (_flight->error) std::rethrow_exception(_flight->error);
  }

private:
  std::shared_ptr<F> _flight;
};

} // namespace

FirebaseInstallations::FirebaseInstallations(Config config)
    : _options(std::move(config.options)), _http(std::move(config.http)), _store(std::move(config.store)),
      _timers(timersOr(config.timers)) {
  // Built in the constructor body, after _timers has been bound from the config, so the client is
  // tied to the same timers.
  if (!_http) _http = HttpClient::create({std::chrono::seconds(30), std::chrono::seconds(30), 0, &_timers});
}

std::shared_ptr<FirebaseInstallations> FirebaseInstallations::create(Config config) {
  return std::shared_ptr<FirebaseInstallations>(new FirebaseInstallations(std::move(config)));
}

// Generates a random FID from 17 bytes of the system generator. The first byte's high four bits
// are set to 0111 and its low four are kept. Unpadded base64url turns 136 bits into 23 characters,
// and the first 22 are kept.
QString FirebaseInstallations::generateFid() {
  QByteArray bytes(17, Qt::Uninitialized);
  for (char &b : bytes) b = char(QRandomGenerator::system()->bounded(256));
  bytes[0] = char(0x70 | (quint8(bytes[0]) & 0x0F));
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).left(22));
}

// Example: a token expiring at 5,000,000 ms is fresh only while the clock reads below 5,000,000 -
// 3,600,000 = 1,400,000.
bool FirebaseInstallations::_tokenIsFresh() const {
  return _entry && !_entry->authToken.isEmpty() &&
         _entry->authTokenExpiresAtMillis - kTokenRenewalMarginMillis > _timers.clock().wallMillis();
}

QCoro::Task<QString> FirebaseInstallations::getId() {
  auto self = shared_from_this();
  while (!_entry || !_loaded) co_await _ensureRegistered();
  co_return QString(_entry->fid); // a copy: QCoro moves from a returned lvalue
}

QCoro::Task<QString> FirebaseInstallations::getToken(bool forceRefresh) {
  auto self = shared_from_this();
  bool force = forceRefresh;
  for (;;) {
    // Any flight is waited out, registration or renewal alike, and the state is examined again.
    // Its failure is rethrown to this caller too.
    if (_flight) {
      FlightWait<Flight> wait(_flight);
      co_await wait;
      continue;
    }
    if (!_loaded || !_entry) {
      co_await _ensureRegistered();
      continue;
    }
    // A forced call still renews only once. force is cleared after the first successful renewal,
    // and the next pass returns the new token.
    if (!force && _tokenIsFresh()) co_return QString(_entry->authToken);
    auto flight = std::make_shared<Flight>();
    // Published before the first co_await, so later callers wait on this renewal instead of
    // starting another.
    _flight = flight;
    std::exception_ptr error;
    try {
      co_await _refreshToken();
    } catch (...) {
      error = std::current_exception();
    }
    // Cleared before finish(), so the waiters it resumes see no flight and check the state
    // themselves.
    _flight.reset();
    flight->finish(error);
    if (error) std::rethrow_exception(error);
    force = false;
  }
}

QCoro::Task<void> FirebaseInstallations::_ensureRegistered() {
  auto self = shared_from_this();
  if (_flight) {
    FlightWait<Flight> wait(_flight);
    co_await wait;
    co_return;
  }
  if (_loaded && _entry) co_return;
  auto flight = std::make_shared<Flight>();
  _flight = flight;
  std::exception_ptr error;
  try {
    // A load failure throws before _register() runs, so a stored identity that could not be read
    // is never replaced. _loaded stays false, and the next call reads again.
    if (!_loaded) co_await _load();
    if (!_entry) co_await _register();
  } catch (...) {
    error = std::current_exception();
  }
  _flight.reset();
  flight->finish(error);
  if (error) std::rethrow_exception(error);
}

QCoro::Task<void> FirebaseInstallations::_load() {
  auto self = shared_from_this();
  std::optional<QString> stored;
  if (_store) {
    const ReadResult<QString> read = co_await FailedReadRetry::read(_timers, _store, QString::fromLatin1(kStoreKey));
    if (read.isFailed()) {
      // Registering now would put a new identity over the stored one.
      qCWarning(lcFirebase).noquote() << "the stored installation could not be read:" << read.error;
      throw FirebaseInstallationsException(QStringLiteral("The stored installation could not be read: ") + read.error);
    }
    stored = read.value;
  }
  // Set only after a successful read. From here on, a missing, unparsable or foreign record just
  // leaves no entry, and _register() then creates one.
  _loaded = true;
  if (!stored) co_return;
  const auto record = parseJsonObject(*stored);
  if (!record) co_return;
  // An identity of another app or project cannot be used with this one.
  if (jsonString(*record, "appId") != _options.appId || jsonString(*record, "projectId") != _options.projectId) co_return;
  Entry entry;
  entry.fid = jsonString(*record, "fid").value_or(QString());
  entry.refreshToken = jsonString(*record, "refreshToken").value_or(QString());
  entry.authToken = jsonString(*record, "authToken").value_or(QString());
  entry.authTokenExpiresAtMillis = jsonInt(*record, "authTokenExpiresAt").value_or(0);
  // A record needs an FID and a refresh token to be used. A missing auth token is kept empty and
  // renewed on first use, because _tokenIsFresh() rejects it.
  if (entry.fid.isEmpty() || entry.refreshToken.isEmpty()) co_return;
  _entry = std::move(entry);
}

// Writes the entry together with the app and project it belongs to, which _load() checks, or
// removes the key when there is no entry. Without a store it does nothing.
QCoro::Task<void> FirebaseInstallations::_persist() {
  auto self = shared_from_this();
  if (!_store) co_return;
  if (!_entry) {
    co_await _store->removeValue(QString::fromLatin1(kStoreKey));
    co_return;
  }
  Json record = Json::object();
  record["fid"] = toJson(_entry->fid);
  record["refreshToken"] = toJson(_entry->refreshToken);
  record["authToken"] = toJson(_entry->authToken);
  record["authTokenExpiresAt"] = _entry->authTokenExpiresAtMillis;
  record["appId"] = toJson(_options.appId);
  record["projectId"] = toJson(_options.projectId);
  // A failed write keeps the identity for this run; the next start registers anew.
  co_await _store->writeValue(QString::fromLatin1(kStoreKey), toJsonQString(record));
}

// Sends the request with the API key header and, when one is given, an Authorization header. A 5xx
// answer is sent once more and the second answer is returned whatever it is. Exceptions from
// _send() propagate without a retry.
QCoro::Task<HttpResponse> FirebaseInstallations::_post(QUrl url, QByteArray body, QByteArray authorization) {
  auto self = shared_from_this();
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json");
  request.headers.set("x-goog-api-key", _options.apiKey.toUtf8());
  if (!authorization.isEmpty()) request.headers.set("Authorization", authorization);
  request.body = std::move(body);
  HttpResponse response = co_await _send(request);
  if (response.statusCode >= 500 && response.statusCode < 600) response = co_await _send(request); // once more
  co_return response;
}

// Turns the timeout into an HttpClientException whose message gives the limit in whole seconds.
// Callers then handle a late answer the same way as a transport failure.
QCoro::Task<HttpResponse> FirebaseInstallations::_send(HttpRequest request) {
  auto self = shared_from_this();
  // A late answer fails like the transport's own limits do.
  CancelSource attempt;
  try {
    co_return co_await withTimeout(_timers, _http->send(std::move(request), attempt.token()), kRequestTimeout,
                                   QStringLiteral("no answer"), attempt);
  } catch (const TimeoutException &) {
    throw HttpClientException(QStringLiteral("Installations request timed out after %1 s")
                                  .arg(std::chrono::duration_cast<std::chrono::seconds>(kRequestTimeout).count()));
  }
}

// Registers a freshly generated FID; an FID in the answer replaces it. Any non-200 status throws,
// and so does an answer lacking the FID, refresh token or auth token; _entry then stays unchanged.
QCoro::Task<void> FirebaseInstallations::_register() {
  auto self = shared_from_this();
  const QString fid = generateFid();
  Json body = Json::object();
  body["fid"] = toJson(fid);
  body["authVersion"] = "FIS_v2";
  body["appId"] = toJson(_options.appId);
  body["sdkVersion"] = kSdkVersion;
  // An empty authorization means no Authorization header is sent, so registration relies on the
  // API key header alone.
  const HttpResponse response = co_await _post(_options.installationsUrl(), QByteArray::fromStdString(toJsonText(body)), {});
  if (response.statusCode != 200)
    throw FirebaseInstallationsException(QStringLiteral("Create Installation request failed (%1) %2")
                                             .arg(response.statusCode)
                                             .arg(errorDetail(response))
                                             .trimmed(),
                                         response.statusCode);
  const auto answer = parseJsonObject(response.bodyText());
  const Json token = answer && answer->contains("authToken") ? (*answer)["authToken"] : Json();
  Entry entry;
  entry.fid = answer ? jsonString(*answer, "fid").value_or(fid) : fid;
  entry.refreshToken = answer ? jsonString(*answer, "refreshToken").value_or(QString()) : QString();
  entry.authToken = jsonString(token, "token").value_or(QString());
  entry.authTokenExpiresAtMillis = _timers.clock().wallMillis() + expiresInMillis(token);
  if (entry.fid.isEmpty() || entry.refreshToken.isEmpty() || entry.authToken.isEmpty())
    throw FirebaseInstallationsException(QStringLiteral("Create Installation answer is malformed"), response.statusCode);
  _entry = std::move(entry);
  co_await _persist();
}

// Requests a new auth token, sending the refresh token in a "FIS_v2" Authorization header. It
// needs _entry, which getToken() makes sure of before calling.
QCoro::Task<void> FirebaseInstallations::_refreshToken() {
  auto self = shared_from_this();
  Json body = Json::object();
  body["installation"] = Json::object({{"sdkVersion", kSdkVersion}, {"appId", _options.appId.toStdString()}});
  const HttpResponse response =
      co_await _post(_options.installationsUrl(QStringLiteral("/") + _entry->fid + QStringLiteral("/authTokens:generate")),
                     QByteArray::fromStdString(toJsonText(body)), "FIS_v2 " + _entry->refreshToken.toUtf8());
  // On 401 or 404 the entry is dropped from memory and from the store before registering anew. If
  // that registration fails, no stale identity remains, and the next call registers again.
  if (response.statusCode == 401 || response.statusCode == 404) {
    // The backend no longer knows this installation: start a new one.
    _entry.reset();
    co_await _persist();
    co_await _register();
    co_return;
  }
  if (response.statusCode != 200)
    throw FirebaseInstallationsException(QStringLiteral("Generate Auth Token request failed (%1) %2")
                                             .arg(response.statusCode)
                                             .arg(errorDetail(response))
                                             .trimmed(),
                                         response.statusCode);
  const auto answer = parseJsonObject(response.bodyText());
  const auto token = answer ? jsonString(*answer, "token") : std::nullopt;
  if (!token || token->isEmpty())
    throw FirebaseInstallationsException(QStringLiteral("Generate Auth Token answer is malformed"), response.statusCode);
  _entry->authToken = *token;
  // The new expiry comes from the answer's own expiresIn.
  _entry->authTokenExpiresAtMillis = _timers.clock().wallMillis() + expiresInMillis(*answer);
  co_await _persist();
}

} // namespace orvel
