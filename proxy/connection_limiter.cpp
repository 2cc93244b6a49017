#include "connection_limiter.h"

#include <algorithm>

namespace orvel::proxy {

namespace {
ConnectionLimiter::Key keyOf(const net::ip::address &a) {
  // An IPv4 client counts the same over IPv4 and as a mapped IPv6 address.
  net::ip::address_v6 v6 = a.is_v4() ? net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4()) : a.to_v6();
  return v6.to_bytes();
}
}  // namespace

ConnectionLimiter::ConnectionLimiter(unsigned maxConnections, unsigned perAddress, std::size_t workers)
    : _state(std::make_shared<State>()) {
  _state->max = maxConnections;
  _state->perAddress = perAddress;
  _state->byWorker.assign(std::max<std::size_t>(1, workers), 0);
}

ConnectionLimiter::Admission ConnectionLimiter::admit(const net::ip::address &client, std::size_t worker) {
  const Key key = keyOf(client);
  auto &s = *_state;
  std::lock_guard lock(s.mutex);
  if (s.open >= s.max) return {std::nullopt, Refusal::Full};
  auto it = s.byAddress.find(key);
  if (s.perAddress && it != s.byAddress.end() && it->second >= s.perAddress) return {std::nullopt, Refusal::AddressFull};
  if (it == s.byAddress.end()) it = s.byAddress.emplace(key, 0).first;
  ++it->second;
  ++s.open;
  ++s.byWorker[worker];
  return {Slot(_state, key, worker), Refusal::Full};
}

ConnectionLimiter::Slot::~Slot() {
  if (!_state) return;
  std::lock_guard lock(_state->mutex);
  --_state->open;
  --_state->byWorker[_worker];
  auto it = _state->byAddress.find(_key);
  if (it != _state->byAddress.end() && --it->second == 0) _state->byAddress.erase(it);
}

std::size_t ConnectionLimiter::leastLoadedWorker() const {
  std::lock_guard lock(_state->mutex);
  const auto &w = _state->byWorker;
  return static_cast<std::size_t>(std::min_element(w.begin(), w.end()) - w.begin());
}

std::size_t ConnectionLimiter::open() const {
  std::lock_guard lock(_state->mutex);
  return _state->open;
}

}  // namespace orvel::proxy
