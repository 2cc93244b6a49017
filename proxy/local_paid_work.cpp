/*
 * Serves PaidWorkState from this instance's memory: a PaidCallLimiter handles admissions and a
 * SubmitReplayCache handles keyed submissions, and both are registered with the state pruner.
 */
#include "local_paid_work.h"

#include "state_pruner.h"

namespace orvel::proxy {

LocalPaidWork::LocalPaidWork(const Clock &clock, const ProxyConfig &config)
    : _limiter(clock, config), _replays(clock, std::chrono::duration_cast<std::chrono::seconds>(config.submitReplayWindow),
                                        config.submitReplayEntries, config.submitReplayEntriesPerUser) {}

Task<PaidLease> LocalPaidWork::admit(PaidRoute route, const PaidCaller &caller) {
  co_return _limiter.admit(route, caller.uid, caller.client);
}

Task<SubmitClaim> LocalPaidWork::claimSubmission(const PaidCaller &caller, const std::optional<std::string> &key) {
  SubmitClaim out;
  // Without a key there is no replay lookup, and every submission goes through the limiter.
  if (!key) {
    out.lease = _limiter.admit(PaidRoute::falSubmit, caller.uid, caller.client);
    co_return out;
  }
  // Admission is handed to the replay cache as a callback instead of being taken before the claim.
  auto claim =
      co_await _replays.claim(caller.uid, *key, [&] { return _limiter.admit(PaidRoute::falSubmit, caller.uid, caller.client); });
  out.answer = std::move(claim.answer);
  out.owner = claim.owner;
  out.lease = std::move(claim.lease);
  co_return out;
}

Task<void> LocalPaidWork::finishSubmission(const std::string &key, const StoredAnswer &answer, bool keep) {
  _replays.finish(key, answer, keep);
  co_return;
}

// Each store is pruned through its own callback, with the batch size the pruner passes.
void LocalPaidWork::prunedBy(StatePruner &pruner) {
  pruner.add([this](std::size_t batch) { return _limiter.prune(batch); });
  pruner.add([this](std::size_t batch) { return _replays.prune(batch); });
}

std::size_t LocalPaidWork::entries() const { return _limiter.entries() + _replays.entries(); }

} // namespace orvel::proxy
