/*
 * Adapts the shared AuthService to the account views' interface. The two email queries read the
 * service directly; the other operations are coroutines.
 */
#pragma once
// AccountOperations over the app's AuthService.
#include "services/account/auth_service.h"
#include "views/account/account_operations.h"

#include <memory>

namespace orvel {

class AuthAccountOperations final : public AccountOperations {
  Q_OBJECT

public:
  explicit AuthAccountOperations(std::shared_ptr<AuthService> auth, QObject *parent = nullptr);

  // Read from the service on each call; nothing is cached here.
  std::optional<QString> linkedEmail() const override { return _auth->linkedEmail(); }
  bool isEmailVerified() const override { return _auth->isEmailVerified(); }

  QCoro::Task<void> sendVerificationCode(QString address) override;
  QCoro::Task<void> verifyAndLinkEmail(QString address, QString code) override;
  QCoro::Task<Json> exportUserData() override;
  QCoro::Task<void> deleteServerData() override;
  QCoro::Task<void> deleteAccount() override;
  QCoro::Task<void> signInAnonymously() override;

private:
  // Must not be null, because every member dereferences it without a check.
  std::shared_ptr<AuthService> _auth;
};

} // namespace orvel
