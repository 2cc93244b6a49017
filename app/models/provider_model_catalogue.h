#pragma once
// What AIService::getEffectiveModel needs of the remote model catalogue.
// Implemented by RemoteModelConfigService.
#include <QString>

#include <optional>

namespace orvel {

class ProviderModelCatalogue {
public:
  virtual ~ProviderModelCatalogue() = default;
  virtual bool isInitialized() const = 0;
  // Among the available models of the provider (key compared ignoring case):
  // the first marked recommended, else the first; none when there is none.
  virtual std::optional<QString> preferredModelIdForProvider(const QString &providerKey) const = 0;
};

} // namespace orvel
