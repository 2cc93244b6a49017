#include "submit_replay_cache.h"

#include <algorithm>

namespace orvel::proxy {

void SubmitReplayCache::erase(const std::string &name) {
  const std::string key = name; // `name` may live in the entry erased here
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

namespace {
// Expiry marks a claim may clear to make room when the cache is full: a
// handful, so a claim never waits behind a prune.
constexpr std::size_t kRoomBatch = 8;
} // namespace

SweepStep SubmitReplayCache::dropExpired(Clock::TimePoint now, std::size_t batch) {
  SweepStep step;
  for (std::size_t n = 0; n < batch && !_expiry.empty() && _expiry.front().first <= now; ++n) {
    auto it = _slots.find(_expiry.front().second);
    if (it != _slots.end() && it->second->complete && it->second->expiresAt <= now) {
      erase(it->first);
      ++step.erased;
    }
    _expiry.pop_front();
  }
  step.passEnded = _expiry.empty() || _expiry.front().first > now;
  if (step.passEnded && _expiry.empty()) {
    // Tables emptied after a burst give their bucket arrays back too.
    _expiry.shrink_to_fit();
    if (_slots.empty()) {
      _slots.rehash(0);
      _owners.rehash(0);
      _shares.rehash(0);
    }
  }
  return step;
}

SweepStep SubmitReplayCache::prune(std::size_t batch) {
  std::lock_guard lock(_mutex);
  return dropExpired(_clock.now(), batch);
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
    const auto now = _clock.now();
    auto it = _slots.find(key);
    // An entry past its window is never replayed, pruned or not.
    if (it != _slots.end() && it->second->complete && it->second->expiresAt <= now) {
      erase(key);
      it = _slots.end();
    }
    if (it == _slots.end()) {
      Claim claim;
      // Throws past a bound, before anything is claimed.
      claim.lease = admit();
      if (_slots.size() >= _maxEntries) dropExpired(now, kRoomBatch);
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

std::size_t SubmitReplayCache::entries() const {
  std::lock_guard lock(_mutex);
  return _slots.size() + _shares.size() + _expiry.size();
}

std::size_t SubmitReplayCache::size() const {
  std::lock_guard lock(_mutex);
  return _slots.size();
}

} // namespace orvel::proxy
