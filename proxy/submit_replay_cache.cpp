#include "submit_replay_cache.h"

#include <algorithm>

namespace orvel::proxy {

void SubmitReplayCache::erase(const std::string &name) {
  const std::string key = name;  // `name` may live in the entry erased here
  _slots.erase(key);
  auto owner = _owners.find(key);
  if (owner == _owners.end()) return;
  auto share = _shares.find(owner->second);
  if (share != _shares.end()) {
    auto &keys = share->second.keys;
    if (auto it = std::find(keys.begin(), keys.end(), key); it != keys.end()) keys.erase(it);
    if (keys.empty()) _shares.erase(share);
  }
  _owners.erase(owner);
}

void SubmitReplayCache::prune(Clock::TimePoint now) {
  while (!_expiry.empty() && _expiry.front().first <= now) {
    auto it = _slots.find(_expiry.front().second);
    if (it != _slots.end() && it->second->complete && it->second->expiresAt <= now) erase(it->first);
    _expiry.pop_front();
  }
}

bool SubmitReplayCache::makeRoom(Share &share) {
  if (share.keys.size() < _perUser) return true;
  // The user's oldest finished entry goes; their entries in progress stay.
  for (auto it = share.keys.begin(); it != share.keys.end(); ++it) {
    auto slot = _slots.find(*it);
    if (slot == _slots.end() || slot->second->complete) {
      const std::string key = *it;
      share.keys.erase(it);
      _slots.erase(key);
      _owners.erase(key);
      return true;
    }
  }
  return false;
}

Task<SubmitReplayCache::Claim> SubmitReplayCache::claim(const std::string &uid, const std::string &key,
                                                        const std::function<PaidLease()> &admit) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(_mutex);
    prune(_clock.now());
    auto it = _slots.find(key);
    if (it == _slots.end()) {
      Claim claim;
      // Throws past a bound, before anything is claimed.
      claim.lease = admit();
      auto &share = _shares[uid];
      // Without room, submissions still go through, only without replay.
      const bool fits = makeRoom(share) && _slots.size() < _maxEntries;
      if (!fits) {
        if (share.keys.empty()) _shares.erase(uid);
        co_return claim;
      }
      _slots.emplace(key, std::make_shared<Slot>());
      _owners.emplace(key, uid);
      share.keys.push_back(key);
      claim.owner = true;
      co_return claim;
    }
    slot = it->second;
    if (slot->complete) co_return Claim{slot->answer, false, {}};
  }
  co_await slot->done.wait();
  co_return Claim{slot->answer, false, {}};
}

void SubmitReplayCache::finish(const std::string &key, const StoredAnswer &answer, bool keep) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(_mutex);
    auto it = _slots.find(key);
    if (it == _slots.end()) return;
    slot = it->second;
    slot->answer = answer;
    slot->complete = true;
    if (keep) {
      slot->expiresAt = _clock.now() + _window;
      _expiry.emplace_back(slot->expiresAt, key);
    } else {
      erase(key);
    }
  }
  slot->done.fire();
}

std::size_t SubmitReplayCache::size() const {
  std::lock_guard lock(_mutex);
  return _slots.size();
}

}  // namespace orvel::proxy
