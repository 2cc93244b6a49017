// The paid-work bounds and the submit replay cache in this instance's
// memory: right for one instance (SHARED_STORE_URL unset).
#pragma once

#include "clock.h"
#include "paid_call_limiter.h"
#include "paid_work_state.h"
#include "proxy_config.h"
#include "submit_replay_cache.h"

namespace orvel::proxy {

class LocalPaidWork : public PaidWorkState {
public:
  LocalPaidWork(const Clock &clock, const ProxyConfig &config);

  Task<PaidLease> admit(PaidRoute route, const PaidCaller &caller) override;
  Task<SubmitClaim> claimSubmission(const PaidCaller &caller, const std::optional<std::string> &key) override;
  Task<void> finishSubmission(const std::string &key, const StoredAnswer &answer, bool keep) override;
  void prunedBy(StatePruner &pruner) override;
  std::size_t entries() const override;

private:
  PaidCallLimiter _limiter;
  SubmitReplayCache _replays;
};

} // namespace orvel::proxy
