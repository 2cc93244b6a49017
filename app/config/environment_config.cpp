#include "config/environment_config.h"

#include "orvel_build_settings.h"

namespace orvel {

QString EnvironmentConfig::privacyPolicyUrl() const {
  return QString::fromUtf8(build::kWebsiteUrl) + QStringLiteral("/privacy");
}

QString EnvironmentConfig::termsOfUseUrl() const {
  return QString::fromUtf8(build::kWebsiteUrl) + QStringLiteral("/terms");
}

} // namespace orvel
