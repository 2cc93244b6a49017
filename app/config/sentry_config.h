#pragma once
// Whether crash reports can be sent at all (a real DSN is configured) and
// whether an event may go out (that, and the user's consent). The DSN comes
// from the EnvironmentConfig that initialize is given (the build's setting
// by default); the consent lives in memory and in the key-value store that
// initialize is given.
#include "config/environment_config.h"
#include "platform/crash/crash_report_policy.h"
#include "platform/kv/key_value_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// The composition root owns the one the application uses; the crash-report
// client asks it (as its CrashReportPolicy) at every call.
class SentryConfig final : public CrashReportPolicy, public std::enable_shared_from_this<SentryConfig> {
public:
  SentryConfig() = default;
  SentryConfig(const SentryConfig &) = delete;
  SentryConfig &operator=(const SentryConfig &) = delete;

  static constexpr const char *kConsentKey = "prefs_sentry_consent";

  // The first call takes the environment (with its DSN) and the store, and
  // loads the stored consent (unreadable counts as no consent); later calls
  // do nothing.
  QCoro::Task<void> initialize(std::shared_ptr<KeyValueStore> store, EnvironmentConfig environment = EnvironmentConfig());

  // "" before initialize, when no DSN is set or it is the key placeholder.
  QString dsn() const;
  bool isEnabled() const override;
  bool shouldSendEvent() const override;
  // The user's answer as held in memory (false until read or given).
  bool userConsent() const { return _userConsent; }
  // Takes effect at once; a failure to store it is ignored.
  QCoro::Task<void> setUserConsent(bool consent);

  QString release() const;
  QString environment() const;
  // In this order: "platform", "debug_mode", "profile_mode", "release_mode".
  static std::vector<std::pair<QString, QString>> tags();

private:
  bool _initialized = false;
  bool _initializing = false;
  std::optional<QString> _dsn;
  bool _userConsent = false;
  EnvironmentConfig _envConfig;
  std::shared_ptr<KeyValueStore> _store;
};

} // namespace orvel
