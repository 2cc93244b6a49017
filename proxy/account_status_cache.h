// Whether a caller's account still exists and is enabled, for the paid
// routes: an ID token stays valid for up to an hour after its account is
// deleted or disabled, so the account record is looked at too, at most once
// per user per `ttl` (as the admin SDKs' revocation check does). Concurrent
// requests of one user share one look-up.
#pragma once

#include <chrono>
#include <memory>
#include <map>
#include <mutex>
#include <string>

#include "account_admin.h"
#include "clock.h"
#include "incremental_sweep.h"
#include "net.h"
#include "one_shot_event.h"
#include "shared_account_state.h"

namespace orvel::proxy {

class AccountStatusCache {
public:
  // `enabled` false: every account passes (no admin API to ask).
  // `deletions` (may be null): the shared store's marks of accounts deleted
  // through any instance, asked at every call.
  AccountStatusCache(AccountAdmin &admin, const Clock &clock, std::chrono::seconds ttl, bool enabled,
                     SharedAccountState *deletions = nullptr)
      : _admin(admin), _clock(clock), _ttl(ttl), _enabled(enabled), _deletions(deletions) {}

  bool enabled() const { return _enabled; }

  // Throws ProxyError 401 "unauthenticated" when the account is gone or
  // disabled, and the admin API's 502/503 when it cannot be asked.
  Task<void> require(const std::string &uid);

  // The account was deleted here: refuse it at once, not after the ttl.
  void forget(const std::string &uid);

  // Erases finished looks whose time is over.
  SweepStep prune(std::size_t batch);
  std::size_t entries() const;

private:
  enum class Status { active, missing, disabled };
  struct Entry {
    OneShotEvent done;
    bool complete = false;
    bool failed = false;
    Status status = Status::active;
    Clock::TimePoint expiresAt{};
  };
  Task<Status> lookUp(const std::string &uid);

  AccountAdmin &_admin;
  const Clock &_clock;
  std::chrono::seconds _ttl;
  bool _enabled;
  SharedAccountState *_deletions;
  mutable std::mutex _mutex;
  std::map<std::string, std::shared_ptr<Entry>> _entries;
  IncrementalSweep _sweep;
};

} // namespace orvel::proxy
