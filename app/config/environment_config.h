#pragma once
// The build's constants: environment name, release and the legal pages.
#include <QString>

#include <memory>

namespace orvel {

class EnvironmentConfig {
public:
  static EnvironmentConfig &instance();

  // Marks the configuration as initialised; nothing else.
  void initialize() { _initialized = true; }
  bool isInitialized() const { return _initialized; }

  QString environmentName() const { return QStringLiteral("development"); }
  QString release() const { return QStringLiteral("1.0.0+1"); }
  QString privacyPolicyUrl() const;
  QString termsOfUseUrl() const;

private:
  EnvironmentConfig() = default;

  static std::unique_ptr<EnvironmentConfig> _instance;
  bool _initialized = false;
};

} // namespace orvel
