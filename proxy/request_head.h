// What a request head must hold beyond what the HTTP parser checks, so that
// the proxy and anything behind or in front of it agree on where the request
// ends (RFC 9112 sections 3.2 and 6.1).
#pragma once

#include <optional>

#include "net.h"
#include "proxy_error.h"

namespace orvel::proxy {

// A refusal for the head, after which the connection must close; none when
// the head is sound.
std::optional<ProxyError> checkRequestHead(const http::request_header<> &head, unsigned maxFields);

} // namespace orvel::proxy
