// The network address a request comes from, as a key for per-client limits:
// the connection's peer, or with `hops` trusted balancers in front the
// address the outermost of them appended to X-Forwarded-For (every line of
// it, in order, being one list: a client's own line comes first). An IPv6
// address stands for its /64, which one client usually holds whole.
#pragma once

#include <string>
#include <string_view>

#include "net.h"

namespace orvel::proxy {

std::string clientAddressKey(const tcp::endpoint &peer, std::string_view forwardedFor, unsigned hops);
std::string clientAddressKey(const tcp::endpoint &peer, const http::fields &fields, unsigned hops);

} // namespace orvel::proxy
