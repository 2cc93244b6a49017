// The paid-work bounds and the submit replay cache in the shared store, so
// that every instance behind a balancer counts the same calls and replays
// the same submissions. Each decision is one Lua script, timed by the
// store's own clock; every count has an expiry, and a running call's place
// is renewed by its instance while it runs, so the places of an instance
// that dies come free by themselves.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <string>

#include "paid_work_state.h"
#include "proxy_config.h"
#include "shared_store.h"

namespace orvel::proxy {

class SharedPaidWork : public PaidWorkState {
public:
  SharedPaidWork(SharedStore &store, const ProxyConfig &config);

  Task<PaidLease> admit(PaidRoute route, const PaidCaller &caller) override;
  Task<SubmitClaim> claimSubmission(const PaidCaller &caller, const std::optional<std::string> &key) override;
  Task<void> finishSubmission(const std::string &key, const StoredAnswer &answer, bool keep) override;

private:
  std::string newLeaseId();
  std::vector<std::string> boundKeys(PaidRoute route, const PaidCaller &caller) const;
  std::vector<std::string> boundArgs(PaidRoute route, const PaidCaller &caller, const std::string &id) const;
  static std::string runningKey(PaidRoute route, const std::string &uid);
  // The lease that gives `id`'s place back (and its unfinished claim of
  // `entry`, when given), on `executor`'s connection.
  PaidLease lease(const net::any_io_executor &executor, PaidRoute route, const std::string &uid, std::string id,
                  std::string entry);
  // Throws the refusal the script's verdict names, if any.
  static void obey(PaidRoute route, const StoreValue &verdict);

  SharedStore &_store;
  std::array<ProxyConfig::PaidCallLimit, 3> _limits;
  std::array<std::chrono::milliseconds, 3> _holds;
  std::chrono::milliseconds _pendingClaim;
  unsigned _addressPerMinute;
  unsigned _accountsPerHour;
  std::chrono::milliseconds _replayWindow;
  std::size_t _replaysPerUser;
  std::string _instance; // random: lease ids never meet another instance's
  std::atomic<unsigned long long> _nextLease{0};
};

} // namespace orvel::proxy
