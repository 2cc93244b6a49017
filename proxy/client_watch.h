// Reads what a client sends while its request is worked on, so that a client
// that leaves ends the work at once: end of stream or an error means it left.
// Bytes that come first (a pipelined request, up to 64 KiB) are kept for the
// next request, not taken for the end of the watch.
#pragma once

#include <functional>
#include <memory>

#include "net.h"

namespace orvel::proxy {

class ClientWatch {
public:
  // Watches `socket` until stop(); `onGone` runs once, on the socket's
  // executor, when the client leaves. `socket` and `input` must outlive the
  // watch's stop().
  static std::shared_ptr<ClientWatch> start(tcp::socket &socket, beast::flat_buffer &input, std::function<void()> onGone);

  ClientWatch(tcp::socket &socket, beast::flat_buffer &input, std::function<void()> onGone);

  // Ends the watch and waits until it has let go of the socket.
  Task<void> stop();

  bool clientGone() const { return _clientGone; }
  // More came than is kept: the connection carries no next request.
  bool inputDropped() const { return _inputDropped; }

private:
  static Task<void> run(std::shared_ptr<ClientWatch> self);

  tcp::socket &_socket;
  beast::flat_buffer &_input;
  std::function<void()> _onGone;
  net::steady_timer _finished;
  bool _stopping = false;
  bool _done = false;
  bool _clientGone = false;
  bool _inputDropped = false;
};

} // namespace orvel::proxy
