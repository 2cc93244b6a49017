// How many client connections are open: in all, per client address and per
// worker. The listener asks before it keeps a connection; the slot it gets
// back gives the place up when the connection ends, on whichever thread
// that is, even after the limiter itself is gone.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net.h"

namespace orvel::proxy {

class ConnectionLimiter {
  struct State;

public:
  // perAddress 0: one address may take every place.
  ConnectionLimiter(unsigned maxConnections, unsigned perAddress, std::size_t workers);

  using Key = std::array<unsigned char, 16>;

  class Slot {
  public:
    Slot(std::shared_ptr<State> state, Key key, std::size_t worker)
        : _state(std::move(state)), _key(key), _worker(worker) {}
    Slot(Slot &&) noexcept = default;
    Slot &operator=(Slot &&) noexcept = default;
    ~Slot();

  private:
    std::shared_ptr<State> _state;
    Key _key{};
    std::size_t _worker = 0;
  };

  enum class Refusal { Full, AddressFull };
  struct Admission {
    std::optional<Slot> slot;
    Refusal refusal = Refusal::Full;  // when there is no slot
  };
  // A place for a connection from `client` that lives on `worker`.
  Admission admit(const net::ip::address &client, std::size_t worker);

  // The worker with the fewest open connections.
  std::size_t leastLoadedWorker() const;
  std::size_t open() const;

private:
  struct State {
    std::mutex mutex;
    unsigned max = 0;
    unsigned perAddress = 0;
    std::size_t open = 0;
    std::map<Key, unsigned> byAddress;
    std::vector<unsigned> byWorker;
  };
  std::shared_ptr<State> _state;
};

}  // namespace orvel::proxy
