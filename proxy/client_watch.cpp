/*
 * Runs one coroutine per watch that keeps reading the socket while a request is worked on. Bytes
 * go into the shared input buffer until 64 KiB are waiting there; later bytes are thrown away and
 * marked as dropped. stop cancels the socket and then waits on a timer that run cancels when it
 * ends.
 */
#include "client_watch.h"

#include <array>

namespace orvel::proxy {

namespace {
constexpr std::size_t kPipelinedLimit = 64 * 1024;
}

ClientWatch::ClientWatch(tcp::socket &socket, beast::flat_buffer &input, std::function<void()> onGone)
    : _socket(socket), _input(input), _onGone(std::move(onGone)), _finished(socket.get_executor()) {
  // The timer never expires by itself, so stop's waits end only when run cancels it.
  _finished.expires_at(net::steady_timer::time_point::max());
}

std::shared_ptr<ClientWatch> ClientWatch::start(tcp::socket &socket, beast::flat_buffer &input, std::function<void()> onGone) {
  auto watch = std::make_shared<ClientWatch>(socket, input, std::move(onGone));
  // The coroutine holds its own shared_ptr, so the watch lives until run ends even if the caller
  // drops its pointer.
  net::co_spawn(socket.get_executor(), run(watch), net::detached);
  return watch;
}

Task<void> ClientWatch::run(std::shared_ptr<ClientWatch> self) {
  std::array<char, 4096> scratch;
  while (!self->_stopping) {
    const bool keep = !self->_inputDropped && self->_input.size() < kPipelinedLimit;
    auto target = keep ? self->_input.prepare(scratch.size()) : net::buffer(scratch);
    auto [ec, n] = co_await self->_socket.async_read_some(target, use_nothrow);
    // Bytes read as the watch is stopped are kept all the same.
    if (keep) self->_input.commit(n);
    else if (n > 0) self->_inputDropped = true;
    if (ec == net::error::operation_aborted || self->_stopping) break;
    if (ec) {
      self->_clientGone = true;
      if (self->_onGone) self->_onGone();
      break;
    }
  }
  self->_done = true;
  self->_finished.cancel();
}

Task<void> ClientWatch::stop() {
  if (_done) co_return;
  _stopping = true;
  beast::error_code ec;
  _socket.cancel(ec);
  while (!_done) co_await _finished.async_wait(use_nothrow);
}

} // namespace orvel::proxy
