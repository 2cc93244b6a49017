// Drives one hiredis async context from an Asio executor: the library's
// read and write interest becomes waits on its socket, and each readiness
// is handed back to redisAsyncHandleRead/Write. Everything runs on that
// executor's thread.
#pragma once

#include <hiredis/async.h>

#include <memory>

#include "net.h"

namespace orvel::proxy {

class HiredisAsioEvents : public std::enable_shared_from_this<HiredisAsioEvents> {
public:
  // Installs the hooks on `context`, whose socket is open; the context owns
  // the returned object from then on (its cleanup hook lets go of it).
  static void attach(redisAsyncContext *context, const net::any_io_executor &executor);

  HiredisAsioEvents(redisAsyncContext *context, const net::any_io_executor &executor);

private:
  static void addRead(void *self);
  static void delRead(void *self);
  static void addWrite(void *self);
  static void delWrite(void *self);
  static void cleanup(void *self);

  void awaitRead();
  void awaitWrite();

  redisAsyncContext *_context; // null once hiredis has let go
  net::posix::stream_descriptor _socket;
  bool _reading = false;
  bool _writing = false;
  bool _readPending = false;
  bool _writePending = false;
};

} // namespace orvel::proxy
