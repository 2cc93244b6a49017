#pragma once
// The build's constants: environment name, release and the legal pages.
#include <QString>

namespace orvel {

// Owned by the composition root; a value, so copies say the same.
class EnvironmentConfig {
public:

  // Marks the configuration as initialised; nothing else.
  void initialize() { _initialized = true; }
  bool isInitialized() const { return _initialized; }

  QString environmentName() const { return QStringLiteral("development"); }
  QString release() const { return QStringLiteral("1.0.0+1"); }
  QString privacyPolicyUrl() const;
  QString termsOfUseUrl() const;

private:
  bool _initialized = false;
};

} // namespace orvel
