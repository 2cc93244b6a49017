#pragma once
// Whoever holds the user's data in memory (the application state): before
// the account's store is cleared it stops what runs (the save timer, a send
// in flight) and drops its data, so nothing is written back afterwards.
#include <QCoro/QCoroTask>

namespace orvel {

class AccountDataOwner {
public:
  virtual ~AccountDataOwner() = default;
  virtual QCoro::Task<void> resetForAccountDeletion() = 0;
};

} // namespace orvel
