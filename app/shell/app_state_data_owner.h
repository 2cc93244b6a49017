#pragma once
// The application state as the account deletion sees it: reset before the
// store is cleared.
#include "views/account/account_data_owner.h"

namespace orvel {

class AppState;

class AppStateDataOwner final : public AccountDataOwner {
public:
  explicit AppStateDataOwner(AppState &state) : _state(state) {}
  QCoro::Task<void> resetForAccountDeletion() override;

private:
  AppState &_state;
};

} // namespace orvel
