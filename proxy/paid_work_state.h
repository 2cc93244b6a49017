// What bounds one user's and one client address's paid work, and which fal
// submissions are retries of one already made. Two implementations, chosen
// in the composition root (proxy_services): LocalPaidWork in this
// instance's memory, and SharedPaidWork in the store all instances share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "net.h"
#include "paid_lease.h"
#include "paid_route.h"
#include "stored_answer.h"

namespace orvel::proxy {

class StatePruner;

// Who pays: the ID token's user, and the client's address key (empty when
// not known; then only the user's bounds apply).
struct PaidCaller {
  std::string uid;
  std::string client;
};

struct SubmitClaim {
  std::optional<StoredAnswer> answer; // set: replay it, nothing counted
  bool owner = false;                 // submit, then finishSubmission()
  PaidLease lease;                    // the submission's place, unless replayed
};

class PaidWorkState {
public:
  virtual ~PaidWorkState() = default;

  // Counts one paid call on `route`. Throws RateLimited past a bound, having
  // counted nothing; StoreUnavailable when the shared store cannot answer.
  virtual Task<PaidLease> admit(PaidRoute route, const PaidCaller &caller) = 0;

  // A fal submission, `key` its replay key (none without X-Request-Id): in
  // one step it is found to replay an answer (or to wait for the one in
  // progress), or it is counted as paid work and, with a key, claimed.
  // Throws as admit() does.
  virtual Task<SubmitClaim> claimSubmission(const PaidCaller &caller, const std::optional<std::string> &key) = 0;

  // The owner's answer: wakes the retries that wait; `keep` stores it for
  // the replay window (only an accepted job is replayed). Never throws: the
  // job is fal's by now, and its answer goes to the client whatever the store.
  virtual Task<void> finishSubmission(const std::string &key, const StoredAnswer &answer, bool keep) = 0;

  // Gives the tables held in this instance's memory to `pruner` (none when
  // the state lives in the shared store, whose keys expire there).
  virtual void prunedBy(StatePruner &) {}
  // Entries held in this instance's memory.
  virtual std::size_t entries() const { return 0; }
};

} // namespace orvel::proxy
