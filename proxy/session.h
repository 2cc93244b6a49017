// One client connection: reads requests one after another (HTTP/1.1
// keep-alive) and hands each to the request handler.
#pragma once

#include "net.h"
#include "request_handler.h"

namespace orvel::proxy {

Task<void> runSession(tcp::socket socket, ProxyServices &services, RequestHandler &handler);

}  // namespace orvel::proxy
