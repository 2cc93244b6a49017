#include "config/sentry_config.h"

#include "config/environment_config.h"
#include "orvel_build_settings.h"
#include "services/storage/enhanced_secure_storage.h"

namespace orvel {

namespace {
const QString kKeyPlaceholder = QStringLiteral("your-public-key");
const QString kProjectPlaceholder = QStringLiteral("0000000");

QString platformName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
  return QStringLiteral("linux");
#elif defined(Q_OS_WIN)
  return QStringLiteral("windows");
#else
  return QStringLiteral("unknown");
#endif
}

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

bool SentryConfig::_initialized = false;
bool SentryConfig::_initializing = false;
std::optional<QString> SentryConfig::_dsn;
bool SentryConfig::_userConsent = false;
EnvironmentConfig *SentryConfig::_envConfig = nullptr;
std::optional<QString> SentryConfig::_dsnOverride;

EnvironmentConfig &SentryConfig::envConfig() {
  if (!_envConfig) _envConfig = &EnvironmentConfig::instance();
  return *_envConfig;
}

QCoro::Task<void> SentryConfig::initialize() {
  if (_initialized || _initializing) co_return;
  _initializing = true;
  envConfig().initialize();
  _dsn = _dsnOverride.value_or(QString::fromUtf8(build::kSentryDsn));
  const std::optional<bool> stored = co_await EnhancedSecureStorage::getSentryConsent();
  _userConsent = stored.value_or(false);
  _initializing = false;
  _initialized = true;
}

QString SentryConfig::dsn() {
  if (!_dsn || _dsn->isEmpty() || _dsn->contains(kKeyPlaceholder)) return QString();
  return *_dsn;
}

bool SentryConfig::isEnabled() {
  const QString value = dsn();
  return !value.isEmpty() && !value.contains(kKeyPlaceholder) && !value.contains(kProjectPlaceholder);
}

bool SentryConfig::shouldSendEvent() { return isEnabled() && _userConsent; }

QCoro::Task<void> SentryConfig::setUserConsent(bool consent) {
  _userConsent = consent;
  co_await EnhancedSecureStorage::setSentryConsent(consent);
}

QString SentryConfig::release() { return envConfig().release(); }

QString SentryConfig::environment() { return envConfig().environmentName(); }

std::vector<std::pair<QString, QString>> SentryConfig::tags() {
  const bool release = build::kReleaseBuild;
  return {
      {QStringLiteral("platform"), platformName()},
      {QStringLiteral("debug_mode"), flag(!release)},
      {QStringLiteral("profile_mode"), flag(false)},
      {QStringLiteral("release_mode"), flag(release)},
  };
}

void SentryConfig::setDsnForTesting(std::optional<QString> dsn) { _dsnOverride = std::move(dsn); }

void SentryConfig::resetForTesting() {
  _initialized = false;
  _initializing = false;
  _dsn.reset();
  _userConsent = false;
}

} // namespace orvel
