// The table of client connections: how many are open in all, per client
// address (an IPv6 client by its /64) and per worker, and what each is doing.
// The listener asks before it keeps a connection; the slot it gets back
// gives the place up when the connection ends, on whichever thread that is,
// even after the limiter itself is gone.
//
// A connection still waiting for a complete request head holds a place
// cheaply for whoever opened it, so those are bounded well below the table,
// and a new connection takes the place of the one that has waited longest
// without a head; with the table full, then of the longest idle kept-alive
// one. A connection doing work (a body arriving, a relay) is never evicted.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net.h"

namespace orvel::proxy {

class ConnectionLimiter {
  struct State;
  struct Entry;

public:
  // perAddress 0: one address may take every place. awaitingHead: of all
  // places, how many connections without a complete head may hold.
  ConnectionLimiter(unsigned maxConnections, unsigned perAddress, unsigned awaitingHead, std::size_t workers);

  using Key = std::array<unsigned char, 16>;

  class Slot {
  public:
    Slot(std::shared_ptr<State> state, std::shared_ptr<Entry> entry) : _state(std::move(state)), _entry(std::move(entry)) {}
    Slot(Slot &&) noexcept = default;
    Slot &operator=(Slot &&) noexcept = default;
    ~Slot();

    // The socket an eviction or a drain cancels, on the connection's own
    // executor; nullptr once it is gone. Only on that executor.
    void attach(tcp::socket *socket);
    // Waiting for a request head (a new connection, or a kept-alive one
    // whose next request has begun); `started`: some of it has arrived.
    void awaitingHead(bool started);
    // Kept alive between requests; false while draining (close instead).
    bool idle();
    // The head is complete and the request is being answered; false when
    // the connection was evicted meanwhile (close it).
    bool working();

  private:
    std::shared_ptr<State> _state;
    std::shared_ptr<Entry> _entry;
  };

  enum class Refusal { Full, AddressFull };
  struct Admission {
    std::optional<Slot> slot;
    Refusal refusal = Refusal::Full; // when there is no slot
  };
  // A place for a connection from `client` that lives on `executor`'s
  // worker, possibly taken from a waiting or idle connection, which is
  // closed.
  Admission admit(const net::ip::address &client, std::size_t worker, net::any_io_executor executor);

  // From now on idle connections, and those that have sent nothing yet,
  // are closed, and kept-alive ones close after their answer.
  void drain();
  bool draining() const;

  // The worker with the fewest open connections.
  std::size_t leastLoadedWorker() const;
  std::size_t open() const;

private:
  enum class Phase { AwaitingHead, Idle, Working };
  struct Entry : std::enable_shared_from_this<Entry> {
    Key key{};
    std::size_t worker = 0;
    net::any_io_executor executor;
    tcp::socket *socket = nullptr; // on the executor only
    // Under the state's mutex:
    Phase phase = Phase::AwaitingHead;
    bool started = false;
    bool evicted = false;
    std::list<Entry *>::iterator position;
  };
  struct State {
    std::mutex mutex;
    unsigned max = 0;
    unsigned perAddress = 0;
    unsigned awaitingHeadMax = 0;
    bool draining = false;
    std::size_t open = 0;
    std::map<Key, unsigned> byAddress;
    std::vector<unsigned> byWorker;
    // Oldest first: the order in which they entered their phase.
    std::list<Entry *> awaitingHead;
    std::list<Entry *> idle;

    std::list<Entry *> *listOf(Phase phase);
    void leavePhase(Entry &e);
    void enterPhase(Entry &e, Phase phase);
    // Frees e's place now and closes its connection.
    void evict(Entry &e);
    void release(Entry &e);
  };
  // Ends the connection's reads on its own executor, which ends it.
  static void cancel(Entry &entry);

  std::shared_ptr<State> _state;
};

} // namespace orvel::proxy
