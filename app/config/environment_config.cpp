#include "config/environment_config.h"

#include "orvel_build_settings.h"

namespace orvel {

std::unique_ptr<EnvironmentConfig> EnvironmentConfig::_instance;

EnvironmentConfig &EnvironmentConfig::instance() {
  if (!_instance) _instance.reset(new EnvironmentConfig);
  return *_instance;
}

QString EnvironmentConfig::privacyPolicyUrl() const {
  return QString::fromUtf8(build::kWebsiteUrl) + QStringLiteral("/privacy");
}

QString EnvironmentConfig::termsOfUseUrl() const {
  return QString::fromUtf8(build::kWebsiteUrl) + QStringLiteral("/terms");
}

} // namespace orvel
