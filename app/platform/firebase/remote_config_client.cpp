/*
 * Implements the Remote Config client. A fetch gets the FID and auth token from the installations
 * client and posts them, with locale and device details, to the fetch URL; the answer is stored as
 * the fetched template. activate copies the fetched template into the active one, which getString
 * reads before falling back to the defaults. Generation counters tell activate whether the fetched
 * template is newer than the active one. The last ETag is sent back as If-None-Match, so an
 * unchanged template can come back as a 304. A realtime helper, created right after the client,
 * drives live updates through the friend methods _fetch, _fetchedVersion and _changedKeys.
 */
#include "platform/firebase/remote_config_client.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/task_timeout.h"
#include "orvel_build_settings.h"
#include "platform/firebase/remote_config_exception.h"
#include "platform/firebase/remote_config_realtime.h"

#include <QLocale>
#include <QSysInfo>
#include <QTimeZone>

namespace orvel {

RemoteConfigClient::RemoteConfigClient(Config config)
    : _options(std::move(config.options)), _timers(timersOr(config.timers)), _installations(std::move(config.installations)) {
  // Without a supplied installations client, one is made with no HTTP client and no store, so its
  // identity lives only in memory; it shares this client's timers.
  if (!_installations) _installations = FirebaseInstallations::create({_options, nullptr, nullptr, &_timers});
}

RemoteConfigClient::~RemoteConfigClient() = default;

std::shared_ptr<RemoteConfigClient> RemoteConfigClient::create(Config config) {
  // The constructor is private, and shared_from_this only works once a shared_ptr owns the object.
  // So the client is wrapped here first and only then handed to the realtime helper.
  auto client = std::shared_ptr<RemoteConfigClient>(new RemoteConfigClient(std::move(config)));
  client->_realtime = RemoteConfigRealtime::create(client);
  return client;
}

QCoro::Task<void> RemoteConfigClient::setConfigSettings(RemoteConfigSettings settings) {
  _settings = settings;
  co_return;
}

QCoro::Task<void> RemoteConfigClient::setDefaults(QMap<QString, QString> defaults) {
  _defaults = std::move(defaults);
  co_return;
}

QString RemoteConfigClient::getString(const QString &key) const {
  if (_active) {
    auto it = _active->entries.constFind(key);
    if (it != _active->entries.constEnd()) return *it;
  }
  return _defaults.value(key);
}

// This is the active version while a template is active, else the fetched one. The realtime loop
// compares announcements against this value.
qint64 RemoteConfigClient::templateVersion() const {
  if (_active) return _active->version;
  return _fetchedVersion();
}

QCoro::Task<void> RemoteConfigClient::fetch() {
  // self keeps the client alive across the suspensions below.
  auto self = shared_from_this();
  // The throttle keys on the last successful fetch, and the first fetch always goes out. For
  // example, with a 60 s minimum interval, a call 59 s after the last fetch returns without a
  // request, while a call at 60 s sends one.
  if (_lastFetchMillis) {
    const qint64 age = _timers.clock().wallMillis() - *_lastFetchMillis;
    const qint64 interval = std::chrono::duration_cast<std::chrono::milliseconds>(_settings.minimumFetchInterval).count();
    // A fetch time in the future (clock moved back) does not throttle.
    if (age >= 0 && age < interval) co_return;
  }
  co_await _fetch("BASE", 1);
}

QCoro::Task<void> RemoteConfigClient::_fetch(QByteArray fetchType, int attempt) {
  auto self = shared_from_this();
  const auto limit = _settings.fetchTimeout;
  // Either call may throw the installations client's exception; it propagates unchanged and no
  // request is sent.
  const QString fid = co_await _installations->getId();
  const QString token = co_await _installations->getToken();

  Json body = Json::object();
  body["appInstanceId"] = toJson(fid);
  body["appInstanceIdToken"] = toJson(token);
  body["appId"] = toJson(_options.appId);
  body["countryCode"] = toJson(QLocale::territoryToCode(QLocale().territory()));
  body["languageCode"] = toJson(QLocale().bcp47Name());
  body["platformVersion"] = toJson(QSysInfo::productVersion());
  body["timeZone"] = toJson(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
  body["appVersion"] = "1.0.0";
  body["packageName"] = build::kBundleId;
  body["sdkVersion"] = kSdkVersion;

  HttpRequest request;
  request.method = "POST";
  request.url = _options.remoteConfigFetchUrl();
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json");
  request.headers.set("X-Goog-Api-Key", _options.apiKey.toUtf8());
  request.headers.set("X-Goog-Firebase-Installations-Auth", token.toUtf8());
  // For example "BASE/1" for a user fetch, or "REALTIME/2" for a realtime helper's second attempt.
  request.headers.set("X-Firebase-RC-Fetch-Type", fetchType + "/" + QByteArray::number(attempt));
  // The ETag is offered only when a fetched template exists, because a 304 leaves _fetched
  // untouched and there must be something to keep.
  if (_fetched && !_etag.isEmpty()) request.headers.set("If-None-Match", _etag);
  request.body = QByteArray::fromStdString(toJsonText(body));

  // The fetch limit bounds the whole request, on a client of its own.
  auto http = HttpClient::create({limit, limit, 0, &_timers});
  // Cancelling fetchCancel lets withTimeout abort the in-flight send once the limit passes.
  CancelSource fetchCancel;
  HttpResponse response;
  bool timedOut = false;
  std::optional<QString> failure;
  // Only timeouts and transport failures are caught here. They are turned into
  // RemoteConfigException after the private client is closed, so no connection outlives the fetch.
  try {
    response = co_await withTimeout(_timers, http->send(request, fetchCancel.token()), limit, QStringLiteral("fetch timed out"),
                                    fetchCancel);
  } catch (const TimeoutException &) {
    timedOut = true;
  } catch (const HttpClientException &e) {
    failure = e.message();
  }
  http->close();
  if (timedOut) throw RemoteConfigException(QStringLiteral("fetch timed out after %1 ms").arg(qint64(limit.count())));
  if (failure) throw RemoteConfigException(QStringLiteral("fetch failed: ") + *failure);

  // A 304 counts as a successful fetch for throttling, but it changes neither the template nor the
  // generation, so activate finds nothing new.
  if (response.statusCode == 304) {
    _lastFetchMillis = _timers.clock().wallMillis();
    co_return;
  }
  if (response.statusCode != 200) throw RemoteConfigException(QStringLiteral("fetch failed (%1)").arg(response.statusCode));
  const auto answer = parseJsonObject(response.bodyText());
  if (!answer) throw RemoteConfigException(QStringLiteral("fetch answer is not a JSON object"));

  // A missing state reads as empty and falls through to the template update below.
  const QString state = jsonString(*answer, "state").value_or(QString());
  if (state == QLatin1String("INSTANCE_STATE_UNSPECIFIED"))
    throw RemoteConfigException(QStringLiteral("fetch failed (500): instance state unspecified"));
  // NO_CHANGE is handled like a 304, except that a new ETag in the answer is kept.
  if (state == QLatin1String("NO_CHANGE")) {
    if (auto etag = response.headers.get("ETag")) _etag = *etag;
    _lastFetchMillis = _timers.clock().wallMillis();
    co_return;
  }

  Template fetched;
  // NO_TEMPLATE and EMPTY_CONFIG store an empty entry map. Once activated, every key then falls
  // back to its default. Non-string entry values are kept as their scalarText text.
  if (state != QLatin1String("NO_TEMPLATE") && state != QLatin1String("EMPTY_CONFIG")) {
    if (auto entries = answer->find("entries"); entries != answer->end() && entries->is_object()) {
      for (auto it = entries->begin(); it != entries->end(); ++it)
        fetched.entries.insert(QString::fromStdString(it.key()), QString::fromStdString(scalarText(it.value())));
    }
  }
  // A string "17" and an integer 17 both give version 17. A non-numeric string gives 0, and any
  // other type leaves the version at 0.
  if (auto version = answer->find("templateVersion"); version != answer->end()) {
    if (version->is_string()) fetched.version = QString::fromStdString(version->get<std::string>()).toLongLong();
    else if (version->is_number_integer()) fetched.version = version->get<qint64>();
  }
  _fetched = std::move(fetched);
  // Every stored answer bumps the generation, even with identical entries, so the next activate
  // returns true.
  ++_fetchedGeneration;
  _etag = response.headers.get("ETag").value_or(QByteArray());
  _lastFetchMillis = _timers.clock().wallMillis();
}

QCoro::Task<bool> RemoteConfigClient::activate() {
  // For example: fetch (generation 1), then activate returns true; a second activate returns false
  // until another fetch stores an answer.
  if (!_fetched || _fetchedGeneration == _activeGeneration) co_return false;
  _active = _fetched;
  _activeGeneration = _fetchedGeneration;
  co_return true;
}

QCoro::Task<bool> RemoteConfigClient::fetchAndActivate() {
  auto self = shared_from_this();
  co_await fetch();
  co_return co_await activate();
}

// Collects keys added, changed or removed between the active and fetched templates; an absent
// template counts as an empty map. For example, active {a:1, b:2} and fetched {a:1, b:3, c:4} give
// {b, c}.
QSet<QString> RemoteConfigClient::_changedKeys() const {
  QSet<QString> keys;
  const QMap<QString, QString> none;
  const auto &fetched = _fetched ? _fetched->entries : none;
  const auto &active = _active ? _active->entries : none;
  for (auto it = fetched.constBegin(); it != fetched.constEnd(); ++it)
    if (!active.contains(it.key()) || active.value(it.key()) != it.value()) keys.insert(it.key());
  for (auto it = active.constBegin(); it != active.constEnd(); ++it)
    if (!fetched.contains(it.key())) keys.insert(it.key());
  return keys;
}

// Every call hands out the realtime helper's stream, and each listening starts its own connection.
Stream<RemoteConfigUpdate> RemoteConfigClient::onConfigUpdated() { return _realtime->stream(); }

} // namespace orvel
