/*
 * Activation only sets the flag that callers check, and both token calls finish with no token,
 * whatever forceRefresh says.
 */
#include "platform/firebase/app_check.h"

namespace orvel {

QCoro::Task<void> AppCheck::activate() {
  _activated = true;
  co_return;
}

QCoro::Task<std::optional<QString>> AppCheck::getToken(bool) { co_return std::nullopt; }

QCoro::Task<std::optional<QString>> AppCheck::getLimitedUseToken() { co_return std::nullopt; }

} // namespace orvel
