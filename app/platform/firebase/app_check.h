#pragma once
// App Check. Linux has no attestation provider: activation succeeds and
// there is never a token, so requests go without the attestation header.
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace orvel {

class AppCheck {
public:
  virtual ~AppCheck() = default;

  // Activation with the platform's default provider.
  virtual QCoro::Task<void> activate();
  bool isActivated() const { return _activated; }
  // None when no token can be had.
  virtual QCoro::Task<std::optional<QString>> getToken(bool forceRefresh = false);
  virtual QCoro::Task<std::optional<QString>> getLimitedUseToken();

protected:
  bool _activated = false;
};

} // namespace orvel
