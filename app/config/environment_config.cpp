/*
 * Derives the legal page addresses and the trimmed crash-report address from the build settings;
 * withSentryDsn changes only the address, in a copy.
 */
#include "config/environment_config.h"

#include "orvel_build_settings.h"

namespace orvel {

EnvironmentConfig::EnvironmentConfig() : _sentryDsn(QString::fromUtf8(build::kSentryDsn).trimmed()) {}

QString EnvironmentConfig::privacyPolicyUrl() const { return QString::fromUtf8(build::kWebsiteUrl) + QStringLiteral("/privacy"); }

QString EnvironmentConfig::termsOfUseUrl() const { return QString::fromUtf8(build::kWebsiteUrl) + QStringLiteral("/terms"); }

EnvironmentConfig EnvironmentConfig::withSentryDsn(QString dsn) const {
  EnvironmentConfig copy = *this;
  // An address of only spaces trims to empty, which means no crash reports.
  copy._sentryDsn = dsn.trimmed();
  return copy;
}

} // namespace orvel
