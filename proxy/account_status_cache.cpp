#include "account_status_cache.h"

#include <algorithm>

#include "proxy_error.h"

namespace orvel::proxy {

Task<AccountStatusCache::Status> AccountStatusCache::lookUp(const std::string &uid) {
  auto record = co_await _admin.lookup(uid);
  if (!record) co_return Status::missing;
  auto disabled = record->find("disabled");
  if (disabled != record->end() && disabled->is_boolean() && disabled->get<bool>()) co_return Status::disabled;
  co_return Status::active;
}

Task<void> AccountStatusCache::require(const std::string &uid) {
  if (!_enabled) co_return;
  // Deleted through any instance: refused at once, whatever this one last saw.
  if (_deletions && co_await _deletions->isDeleted(uid)) throw ProxyError::unauthenticated("the account no longer exists");
  std::shared_ptr<Entry> entry;
  bool owner = false;
  {
    std::lock_guard lock(_mutex);
    const auto now = _clock.now();
    auto &slot = _entries[uid];
    // A finished look-up older than the ttl, or one that failed, is redone;
    // one in progress is shared.
    if (!slot || (slot->complete && (slot->failed || slot->expiresAt <= now))) {
      slot = std::make_shared<Entry>();
      owner = true;
    }
    entry = slot;
  }
  if (owner) {
    Status status = Status::active;
    bool failed = false;
    // Whatever went wrong, the caller hears what the callers waiting on it hear.
    try {
      status = co_await lookUp(uid);
    } catch (...) {
      failed = true;
    }
    {
      std::lock_guard lock(_mutex);
      entry->status = status;
      entry->failed = failed;
      entry->expiresAt = _clock.now() + _ttl;
      entry->complete = true;
    }
    entry->done.fire();
  } else {
    co_await entry->done.wait();
  }
  Status status;
  bool failed;
  {
    std::lock_guard lock(_mutex);
    status = entry->status;
    failed = entry->failed;
  }
  if (failed) throw ProxyError::upstreamUnavailable(503, "the account service could not be asked about this account");
  if (status == Status::missing) throw ProxyError::unauthenticated("the account no longer exists");
  if (status == Status::disabled) throw ProxyError::unauthenticated("the account is disabled");
}

void AccountStatusCache::forget(const std::string &uid) {
  if (!_enabled) return;
  auto entry = std::make_shared<Entry>();
  entry->complete = true;
  entry->status = Status::missing;
  entry->expiresAt = _clock.now() + _ttl;
  entry->done.fire();
  std::lock_guard lock(_mutex);
  _entries[uid] = entry;
}

SweepStep AccountStatusCache::prune(std::size_t batch) {
  const auto now = _clock.now();
  std::lock_guard lock(_mutex);
  // A look in progress has requests waiting on it.
  return _sweep.step(_entries, batch,
                     [now](const std::shared_ptr<Entry> &e) { return e->complete && (e->failed || e->expiresAt <= now); });
}

std::size_t AccountStatusCache::entries() const {
  std::lock_guard lock(_mutex);
  return _entries.size();
}

} // namespace orvel::proxy
