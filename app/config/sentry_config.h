#pragma once
// Whether crash reports can be sent at all (a real DSN is configured) and
// whether an event may go out (that, and the user's consent). The consent
// lives in memory and in the secure store.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace orvel {

class EnvironmentConfig;

class SentryConfig {
public:
  SentryConfig() = delete;

  // The first call takes the DSN and loads the stored consent; later calls
  // do nothing.
  static QCoro::Task<void> initialize();

  // "" before initialize, when no DSN is set or it is the key placeholder.
  static QString dsn();
  static bool isEnabled();
  static bool shouldSendEvent();
  // Takes effect at once; a failure to store it is ignored.
  static QCoro::Task<void> setUserConsent(bool consent);

  static QString release();
  static QString environment();
  // In this order: "platform", "debug_mode", "profile_mode", "release_mode".
  static std::vector<std::pair<QString, QString>> tags();

  // Tests only: the DSN the next initialize takes instead of the build's
  // (none restores the build's), and a return to the state at start.
  static void setDsnForTesting(std::optional<QString> dsn);
  static void resetForTesting();

private:
  static EnvironmentConfig &envConfig();

  static bool _initialized;
  static bool _initializing;
  static std::optional<QString> _dsn;
  static bool _userConsent;
  static EnvironmentConfig *_envConfig;
  static std::optional<QString> _dsnOverride;
};

} // namespace orvel
