/*
 * Forwards each account call to a shared AuthService and relays the service's changed signal as
 * the adapter's own. Each coroutine awaits the service and passes its result or completion back
 * unchanged.
 */
#include "shell/auth_account_operations.h"

namespace orvel {

AuthAccountOperations::AuthAccountOperations(std::shared_ptr<AuthService> auth, QObject *parent)
    : AccountOperations(parent), _auth(std::move(auth)) {
  // The adapter is the connection's context, so the relay ends when the adapter is destroyed.
  connect(_auth.get(), &AuthService::changed, this, &AccountOperations::changed);
}

// Each call holds the service itself, so it outlives this adapter.
QCoro::Task<void> AuthAccountOperations::sendVerificationCode(QString address) {
  const std::shared_ptr<AuthService> auth = _auth;
  co_await auth->sendVerificationCode(address);
}

QCoro::Task<void> AuthAccountOperations::verifyAndLinkEmail(QString address, QString code) {
  const std::shared_ptr<AuthService> auth = _auth;
  co_await auth->verifyAndLinkEmail(address, code);
}

// The exported data comes back as this task's value, awaited from the service's own task.
QCoro::Task<Json> AuthAccountOperations::exportUserData() {
  const std::shared_ptr<AuthService> auth = _auth;
  const Json data = co_await auth->exportUserData();
  co_return data;
}

QCoro::Task<void> AuthAccountOperations::deleteServerData() {
  const std::shared_ptr<AuthService> auth = _auth;
  co_await auth->deleteServerData();
}

QCoro::Task<void> AuthAccountOperations::deleteAccount() {
  const std::shared_ptr<AuthService> auth = _auth;
  co_await auth->deleteAccount();
}

QCoro::Task<void> AuthAccountOperations::signInAnonymously() {
  const std::shared_ptr<AuthService> auth = _auth;
  co_await auth->signInAnonymously();
}

} // namespace orvel
