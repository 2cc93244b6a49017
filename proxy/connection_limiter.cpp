#include "connection_limiter.h"

#include <algorithm>

namespace orvel::proxy {

namespace {
ConnectionLimiter::Key keyOf(const net::ip::address &a) {
  // An IPv4 client counts the same over IPv4 and as a mapped IPv6 address;
  // an IPv6 client holds its whole /64, as the mail caps count it.
  net::ip::address_v6 v6 = a.is_v4() ? net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4()) : a.to_v6();
  auto bytes = v6.to_bytes();
  if (!v6.is_v4_mapped()) std::fill(bytes.begin() + 8, bytes.end(), 0);
  return bytes;
}
} // namespace

ConnectionLimiter::ConnectionLimiter(unsigned maxConnections, unsigned perAddress, unsigned awaitingHead, std::size_t workers)
    : _state(std::make_shared<State>()) {
  _state->max = maxConnections;
  _state->perAddress = perAddress;
  _state->awaitingHeadMax = std::clamp(awaitingHead, 1u, std::max(1u, maxConnections));
  _state->byWorker.assign(std::max<std::size_t>(1, workers), 0);
}

std::list<ConnectionLimiter::Entry *> *ConnectionLimiter::State::listOf(Phase phase) {
  if (phase == Phase::AwaitingHead) return &awaitingHead;
  if (phase == Phase::Idle) return &idle;
  return nullptr;
}

void ConnectionLimiter::State::leavePhase(Entry &e) {
  if (auto *list = listOf(e.phase)) list->erase(e.position);
  e.phase = Phase::Working;
}

void ConnectionLimiter::State::enterPhase(Entry &e, Phase phase) {
  leavePhase(e);
  e.phase = phase;
  if (auto *list = listOf(phase)) e.position = list->insert(list->end(), &e);
}

void ConnectionLimiter::State::release(Entry &e) {
  leavePhase(e);
  --open;
  --byWorker[e.worker];
  auto it = byAddress.find(e.key);
  if (it != byAddress.end() && --it->second == 0) byAddress.erase(it);
}

void ConnectionLimiter::State::evict(Entry &e) {
  release(e);
  e.evicted = true;
  cancel(e);
}

void ConnectionLimiter::cancel(Entry &entry) {
  net::post(entry.executor, [self = entry.shared_from_this()] {
    if (!self->socket) return;
    // Shut down as well as cancelled: a read the session starts after
    // this (its last one completed but not yet resumed) ends at once too.
    beast::error_code ignored;
    self->socket->shutdown(tcp::socket::shutdown_both, ignored);
    self->socket->cancel(ignored);
  });
}

ConnectionLimiter::Admission ConnectionLimiter::admit(const net::ip::address &client, std::size_t worker,
                                                      net::any_io_executor executor) {
  const Key key = keyOf(client);
  auto &s = *_state;
  std::lock_guard lock(s.mutex);
  auto it = s.byAddress.find(key);
  if (s.perAddress && it != s.byAddress.end() && it->second >= s.perAddress) return {std::nullopt, Refusal::AddressFull};
  // The newcomer waits for its head too: it takes the place of the one
  // that has waited longest.
  if (s.awaitingHead.size() >= s.awaitingHeadMax) s.evict(*s.awaitingHead.front());
  if (s.open >= s.max) {
    if (!s.awaitingHead.empty()) s.evict(*s.awaitingHead.front());
    else if (!s.idle.empty()) s.evict(*s.idle.front());
    else return {std::nullopt, Refusal::Full};
  }
  it = s.byAddress.find(key); // an eviction may have removed it
  if (it == s.byAddress.end()) it = s.byAddress.emplace(key, 0).first;
  ++it->second;
  ++s.open;
  ++s.byWorker[worker];
  auto entry = std::make_shared<Entry>();
  entry->key = key;
  entry->worker = worker;
  entry->executor = std::move(executor);
  entry->phase = Phase::Working;
  s.enterPhase(*entry, Phase::AwaitingHead);
  return {Slot(_state, std::move(entry)), Refusal::Full};
}

ConnectionLimiter::Slot::~Slot() {
  if (!_state) return;
  std::lock_guard lock(_state->mutex);
  if (!_entry->evicted) _state->release(*_entry);
}

void ConnectionLimiter::Slot::attach(tcp::socket *socket) { _entry->socket = socket; }

void ConnectionLimiter::Slot::awaitingHead(bool started) {
  std::lock_guard lock(_state->mutex);
  if (_entry->evicted) return;
  _entry->started = started;
  if (_entry->phase != Phase::AwaitingHead) _state->enterPhase(*_entry, Phase::AwaitingHead);
  // A drain closes connections that have sent nothing; one that has begun
  // its request is answered first.
  if (_state->draining && !started) cancel(*_entry);
}

bool ConnectionLimiter::Slot::idle() {
  std::lock_guard lock(_state->mutex);
  if (_entry->evicted || _state->draining) return false;
  _state->enterPhase(*_entry, Phase::Idle);
  return true;
}

bool ConnectionLimiter::Slot::working() {
  std::lock_guard lock(_state->mutex);
  if (_entry->evicted) return false;
  _state->leavePhase(*_entry);
  return true;
}

void ConnectionLimiter::drain() {
  auto &s = *_state;
  std::lock_guard lock(s.mutex);
  s.draining = true;
  for (Entry *e : s.idle) cancel(*e);
  for (Entry *e : s.awaitingHead)
    if (!e->started) cancel(*e);
}

bool ConnectionLimiter::draining() const {
  std::lock_guard lock(_state->mutex);
  return _state->draining;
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

} // namespace orvel::proxy
