#pragma once
// The client side of Firebase Remote Config, as an app SDK speaks it with
// the app's API key and its installation token: in-app defaults, fetch
// (throttled by the minimum fetch interval), activation, reads, and live
// updates. Fetched and active templates are kept in memory for the run.
#include "core/stream.h"
#include "platform/firebase/firebase_installations.h"
#include "platform/firebase/firebase_options.h"
#include "platform/firebase/remote_config_settings.h"
#include "platform/firebase/remote_config_update.h"
#include "platform/http/http_client.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace orvel {

class Timers;

class RemoteConfigRealtime;

class RemoteConfigClient : public std::enable_shared_from_this<RemoteConfigClient> {
public:
  static constexpr const char *kSdkVersion = "orvel:1.0.0";

  struct Config {
    FirebaseOptions options;
    std::shared_ptr<FirebaseInstallations> installations; // none: one of its own, in memory only
    Timers *timers = nullptr; // the fetch limit, the live updates' pauses and the fetch clock; none: the installed ones
  };

  static std::shared_ptr<RemoteConfigClient> create(Config config);
  ~RemoteConfigClient();

  QCoro::Task<void> setConfigSettings(RemoteConfigSettings settings);
  const RemoteConfigSettings &settings() const { return _settings; }
  QCoro::Task<void> setDefaults(QMap<QString, QString> defaults);

  // Fetches the template unless the last successful fetch is younger than
  // the minimum fetch interval. Throws RemoteConfigException (or the
  // transport's or the installation's exception) on failure.
  QCoro::Task<void> fetch();
  // Makes the fetched template active; false when nothing newer was fetched.
  QCoro::Task<bool> activate();
  QCoro::Task<bool> fetchAndActivate();

  // The active value, else the default, else "".
  QString getString(const QString &key) const;

  // Live updates for as long as it is listened to: each event follows a
  // fetch of a changed template; activate() applies it. Best effort: the
  // connection is re-opened after failures, which never reach the listener.
  Stream<RemoteConfigUpdate> onConfigUpdated();

  // The template version of the active (else fetched) template; 0 when none.
  qint64 templateVersion() const;
  std::optional<qint64> lastFetchMillis() const { return _lastFetchMillis; }
  const FirebaseOptions &options() const { return _options; }
  const std::shared_ptr<FirebaseInstallations> &installations() const { return _installations; }

private:
  friend class RemoteConfigRealtime;
  struct Template {
    QMap<QString, QString> entries;
    qint64 version = 0;
  };

  explicit RemoteConfigClient(Config config);

  // fetchType: "BASE" or "REALTIME"; attempt counts from 1.
  QCoro::Task<void> _fetch(QByteArray fetchType, int attempt);
  // Keys whose fetched value differs from the active one.
  QSet<QString> _changedKeys() const;
  qint64 _fetchedVersion() const { return _fetched ? _fetched->version : 0; }

  FirebaseOptions _options;
  Timers &_timers;
  std::shared_ptr<FirebaseInstallations> _installations;
  RemoteConfigSettings _settings;
  QMap<QString, QString> _defaults;
  std::optional<Template> _fetched;
  std::optional<Template> _active;
  quint64 _fetchedGeneration = 0;
  quint64 _activeGeneration = 0;
  std::optional<qint64> _lastFetchMillis;
  QByteArray _etag;
  std::shared_ptr<RemoteConfigRealtime> _realtime;
};

} // namespace orvel
