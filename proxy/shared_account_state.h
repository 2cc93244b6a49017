// What the account functions of several instances must agree on, in the
// shared store, each changed in one atomic step (a script): the send limits
// per user and per address with the caps on all mail and per client address
// (a refused send counts nowhere), the count of wrong codes per user
// (claimed before a code is compared, so parallel guesses on any instances
// compare at most the bound), the guard that lets one code check per user
// run at a time (a lock with a time-out), and the marks of deleted
// accounts. Every call throws StoreUnavailable when the store cannot answer.
#pragma once

#include <string>
#include <vector>

#include "net.h"
#include "send_limit.h"
#include "shared_store.h"

namespace orvel::proxy {

class SharedAccountState {
public:
  // A code check's guard outlives a check that never ends by this much.
  static constexpr std::chrono::seconds kCheckLockTimeout{30};
  // A deleted account's tokens live at most an hour.
  static constexpr std::chrono::seconds kDeletionMarkLifetime{60 * 60};

  explicit SharedAccountState(SharedStore &store) : _store(store) {}

  // 0 after counting a send under `keys` (SendLimit) and `caps`; otherwise
  // `count` false: only the answer, nothing counted.
  // the seconds until all of them allow one, and `uid`'s wrong codes are
  // under `maxWrong`, and nothing is counted.
  Task<long long> claimSend(const std::string &uid, int maxWrong, const std::vector<std::string> &keys,
                            const std::vector<SendCap> &caps, bool count);

  // Takes the guard of `uid`'s code checks; false while another holds it.
  Task<bool> lockCheck(const std::string &uid, const std::string &token);
  Task<void> unlockCheck(const std::string &uid, const std::string &token);

  // Counts one comparison of a code of `uid` against the bound of wrong
  // codes within `window`; false (nothing counted) when the bound is met.
  Task<bool> claimComparison(const std::string &uid, int max, std::chrono::seconds window);
  // A right code: the wrong ones no longer count.
  Task<void> clearComparisons(const std::string &uid);

  Task<void> markDeleted(const std::string &uid);
  Task<bool> isDeleted(const std::string &uid);

private:
  SharedStore &_store;
};

} // namespace orvel::proxy
