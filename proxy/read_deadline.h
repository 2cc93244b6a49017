// A time limit on the reads of one step that leaves the socket open, so that
// the answer to a client too slow (408) can still be written; Beast's own
// stream time-out closes the socket.
#pragma once

#include <chrono>
#include <memory>

#include "net.h"

namespace orvel::proxy {

class ReadDeadline {
public:
  ReadDeadline(tcp::socket &socket, std::chrono::steady_clock::duration limit)
      : _timer(socket.get_executor()), _state(std::make_shared<State>()) {
    _timer.expires_after(limit);
    _timer.async_wait([state = _state, &socket](const beast::error_code &ec) {
      if (ec || state->over) return;
      state->expired = true;
      beast::error_code ignored;
      socket.cancel(ignored);
    });
  }
  ~ReadDeadline() {
    _state->over = true;
    _timer.cancel();
  }
  ReadDeadline(const ReadDeadline &) = delete;
  ReadDeadline &operator=(const ReadDeadline &) = delete;

  bool expired() const { return _state->expired; }

private:
  struct State {
    bool over = false;
    bool expired = false;
  };
  net::steady_timer _timer;
  std::shared_ptr<State> _state;
};

} // namespace orvel::proxy
