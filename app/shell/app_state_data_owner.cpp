/*
 * Forwards the account-deletion reset to the application state and awaits it.
 */
#include "shell/app_state_data_owner.h"

#include "providers/app_state.h"

namespace orvel {

QCoro::Task<void> AppStateDataOwner::resetForAccountDeletion() { co_await _state.resetForAccountDeletion(); }

} // namespace orvel
