#include "submit_replay_cache.h"

namespace orvel::proxy {

void SubmitReplayCache::prune(Clock::TimePoint now) {
  while (!_expiry.empty() && _expiry.front().first <= now) {
    auto it = _slots.find(_expiry.front().second);
    if (it != _slots.end() && it->second->complete && it->second->expiresAt <= now) _slots.erase(it);
    _expiry.pop_front();
  }
}

Task<SubmitReplayCache::Claim> SubmitReplayCache::claim(const std::string &key) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(_mutex);
    prune(_clock.now());
    auto it = _slots.find(key);
    if (it == _slots.end()) {
      // When full, submissions still go through, only without replay.
      if (_slots.size() >= _maxEntries) co_return Claim{std::nullopt, false};
      _slots.emplace(key, std::make_shared<Slot>());
      co_return Claim{std::nullopt, true};
    }
    slot = it->second;
    if (slot->complete) co_return Claim{slot->answer, false};
  }
  co_await slot->done.wait();
  co_return Claim{slot->answer, false};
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
      _slots.erase(it);
    }
  }
  slot->done.fire();
}

std::size_t SubmitReplayCache::size() const {
  std::lock_guard lock(_mutex);
  return _slots.size();
}

}  // namespace orvel::proxy
