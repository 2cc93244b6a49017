// One client connection: reads requests one after another (HTTP/1.1
// keep-alive) and hands each to the request handler. A new connection must
// bring its request head within the head time limit, a kept-alive one may
// wait for its next request as long as the keep-alive limit, and then has
// the head limit again from its first byte. The slot says what the
// connection is doing at each step, so that the table can evict it while it
// waits and a drain can close it while it is idle.
#pragma once

#include "connection_limiter.h"
#include "net.h"
#include "request_handler.h"

namespace orvel::proxy {

// `slot` holds the connection's place until it ends.
Task<void> runSession(tcp::socket socket, ProxyServices &services, RequestHandler &handler, ConnectionLimiter::Slot slot);

} // namespace orvel::proxy
