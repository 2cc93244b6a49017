#pragma once
// Whether crash reports can be sent at all (a real DSN is configured) and
// whether an event may go out (that, and the user's consent). The DSN comes
// from the EnvironmentConfig that initialize is given (the build's setting
// by default); the consent lives in memory and in the key-value store that
// initialize is given.
#include "config/environment_config.h"
#include "platform/kv/key_value_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

class SentryConfig {
public:
  SentryConfig() = delete;

  static constexpr const char *kConsentKey = "prefs_sentry_consent";

  // The first call takes the environment (with its DSN) and the store, and
  // loads the stored consent (unreadable counts as no consent); later calls
  // do nothing.
  static QCoro::Task<void> initialize(std::shared_ptr<KeyValueStore> store,
                                      EnvironmentConfig environment = EnvironmentConfig());

  // "" before initialize, when no DSN is set or it is the key placeholder.
  static QString dsn();
  static bool isEnabled();
  static bool shouldSendEvent();
  // The user's answer as held in memory (false until read or given).
  static bool userConsent() { return _userConsent; }
  // Takes effect at once; a failure to store it is ignored.
  static QCoro::Task<void> setUserConsent(bool consent);

  static QString release();
  static QString environment();
  // In this order: "platform", "debug_mode", "profile_mode", "release_mode".
  static std::vector<std::pair<QString, QString>> tags();

  // Tests only: a return to the state at start.
  static void resetForTesting();

private:
  static bool _initialized;
  static bool _initializing;
  static std::optional<QString> _dsn;
  static bool _userConsent;
  static EnvironmentConfig _envConfig;
  static std::shared_ptr<KeyValueStore> _store;
};

} // namespace orvel
