/*
 * Decides whether crash reports may be sent. initialize runs once: it copies the environment's
 * address and reads the stored consent. dsn and isEnabled reject placeholder addresses, and
 * shouldSendEvent adds consent on top. setUserConsent sets the value in memory before writing it,
 * so it counts before the write ends. tags reports the platform and the build mode.
 */
#include "config/sentry_config.h"

#include "config/environment_config.h"
#include "orvel_build_settings.h"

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

QCoro::Task<void> SentryConfig::initialize(std::shared_ptr<KeyValueStore> store, EnvironmentConfig environment) {
  if (_initialized || _initializing) co_return;
  // Keeps the object alive across the suspension even if its owner lets go meanwhile.
  const std::shared_ptr<SentryConfig> self = weak_from_this().lock(); // alive across the read
  // A second call made during the read returns at once instead of reading again.
  _initializing = true;
  _envConfig = environment;
  _envConfig.initialize();
  _store = std::move(store);
  _dsn = _envConfig.sentryDsn();
  const std::shared_ptr<KeyValueStore> consentStore = _store;
  const ReadResult<QString> stored =
      consentStore ? co_await consentStore->readValue(QString::fromLatin1(kConsentKey)) : ReadResult<QString>::absent();
  // Only a stored "true", in any letter case, counts as consent; a missing value, an unreadable
  // one or any other text leaves it off.
  _userConsent = stored.hasValue() && stored.value->toLower() == QLatin1String("true");
  _initializing = false;
  _initialized = true;
}

QString SentryConfig::dsn() const {
  if (!_dsn || _dsn->isEmpty() || _dsn->contains(kKeyPlaceholder)) return QString();
  return *_dsn;
}

bool SentryConfig::isEnabled() const {
  const QString value = dsn();
  // dsn already drops the key placeholder; this also rejects the project placeholder, so such an
  // address comes back from dsn yet stays disabled.
  return !value.isEmpty() && !value.contains(kKeyPlaceholder) && !value.contains(kProjectPlaceholder);
}

bool SentryConfig::shouldSendEvent() const { return isEnabled() && _userConsent; }

QCoro::Task<void> SentryConfig::setUserConsent(bool consent) {
  _userConsent = consent;
  const std::shared_ptr<KeyValueStore> store = _store; // this may go during the write
  if (store)
    co_await store->writeValue(QString::fromLatin1(kConsentKey), consent ? QStringLiteral("true") : QStringLiteral("false"));
}

QString SentryConfig::release() const { return _envConfig.release(); }

QString SentryConfig::environment() const { return _envConfig.environmentName(); }

std::vector<std::pair<QString, QString>> SentryConfig::tags() {
  const bool release = build::kReleaseBuild;
  return {
      {QStringLiteral("platform"), platformName()},
      {QStringLiteral("debug_mode"), flag(!release)},
      {QStringLiteral("profile_mode"), flag(false)},
      {QStringLiteral("release_mode"), flag(release)},
  };
}

} // namespace orvel
