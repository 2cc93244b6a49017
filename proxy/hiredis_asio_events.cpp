/*
 * Bridges hiredis's event hooks to an Asio stream_descriptor on the context's socket. attach()
 * stores a heap-allocated shared_ptr in ev.data; each hook reaches the object through it, and
 * cleanup deletes it. The interest flags record whether hiredis still wants readiness, and the
 * pending flags keep at most one wait of each kind outstanding. Each wait handler holds its own
 * shared_ptr, so the object outlives cleanup until its waits have run.
 */
#include "hiredis_asio_events.h"

namespace orvel::proxy {

namespace {
// What ev.data holds: the context keeps the events alive until cleanup.
using Holder = std::shared_ptr<HiredisAsioEvents>;
HiredisAsioEvents &events(void *data) { return **static_cast<Holder *>(data); }
} // namespace

HiredisAsioEvents::HiredisAsioEvents(redisAsyncContext *context, const net::any_io_executor &executor)
    : _context(context), _socket(executor, context->c.fd) {}

void HiredisAsioEvents::attach(redisAsyncContext *context, const net::any_io_executor &executor) {
  auto *holder = new Holder(std::make_shared<HiredisAsioEvents>(context, executor));
  context->ev.data = holder;
  context->ev.addRead = &HiredisAsioEvents::addRead;
  context->ev.delRead = &HiredisAsioEvents::delRead;
  context->ev.addWrite = &HiredisAsioEvents::addWrite;
  context->ev.delWrite = &HiredisAsioEvents::delWrite;
  context->ev.cleanup = &HiredisAsioEvents::cleanup;
}

void HiredisAsioEvents::addRead(void *data) {
  auto &e = events(data);
  e._reading = true;
  e.awaitRead();
}

void HiredisAsioEvents::delRead(void *data) { events(data)._reading = false; }

void HiredisAsioEvents::addWrite(void *data) {
  auto &e = events(data);
  e._writing = true;
  e.awaitWrite();
}

void HiredisAsioEvents::delWrite(void *data) { events(data)._writing = false; }

void HiredisAsioEvents::cleanup(void *data) {
  auto *holder = static_cast<Holder *>(data);
  auto &e = **holder;
  e._context = nullptr;
  e._reading = e._writing = false;
  // hiredis closes the socket itself, right after this hook.
  beast::error_code ignored;
  // cancel ends the pending waits with an error; release gives up the descriptor without closing
  // it, so it is not closed twice.
  e._socket.cancel(ignored);
  (void)e._socket.release();
  delete holder; // pending waits still hold the events
}

void HiredisAsioEvents::awaitRead() {
  if (_readPending || !_context) return;
  _readPending = true;
  _socket.async_wait(net::posix::stream_descriptor::wait_read, [self = shared_from_this()](beast::error_code ec) {
    self->_readPending = false;
    // After cleanup the context is null, and a delRead in between clears the interest; either one
    // ends the loop without calling hiredis.
    if (ec || !self->_context || !self->_reading) return;
    redisAsyncHandleRead(self->_context);
    // Handling the read can run hiredis callbacks that drop the interest or end the context, so
    // both are checked again before the next wait.
    if (self->_context && self->_reading) self->awaitRead();
  });
}

void HiredisAsioEvents::awaitWrite() {
  if (_writePending || !_context) return;
  _writePending = true;
  _socket.async_wait(net::posix::stream_descriptor::wait_write, [self = shared_from_this()](beast::error_code ec) {
    self->_writePending = false;
    if (ec || !self->_context || !self->_writing) return;
    redisAsyncHandleWrite(self->_context);
    if (self->_context && self->_writing) self->awaitWrite();
  });
}

} // namespace orvel::proxy
