#pragma once
// The build's constants: environment name, release, the legal pages and the
// crash-report address. The composition root owns one; tests make their own
// with another crash-report address (a loopback ingest, or none at all).
#include <QString>

namespace orvel {

// A value, so copies say the same.
class EnvironmentConfig {
public:
  // The crash-report address of the build (its cache setting ORVEL_SENTRY_DSN).
  EnvironmentConfig();

  // Marks the configuration as initialised; nothing else.
  void initialize() { _initialized = true; }
  bool isInitialized() const { return _initialized; }

  QString environmentName() const { return QStringLiteral("development"); }
  QString release() const { return QStringLiteral("1.0.0+1"); }
  QString privacyPolicyUrl() const;
  QString termsOfUseUrl() const;

  // Where crash reports go; empty: nowhere.
  const QString &sentryDsn() const { return _sentryDsn; }
  EnvironmentConfig withSentryDsn(QString dsn) const;

private:
  bool _initialized = false;
  QString _sentryDsn;
};

} // namespace orvel
