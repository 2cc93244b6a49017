// A connection from an address past its connection share, on one of the few
// places of the probe allowance: it has a short time to send its head, and
// only GET /healthz or /readyz is answered (neither counted nor logged as a
// refusal). Anything else gets the answer the share gives at accept, 503
// "server_busy", and the connection is closed.
#pragma once

#include "net.h"
#include "probe_allowance.h"
#include "proxy_services.h"

namespace orvel::proxy {

// `place` is held until the connection ends.
Task<void> runProbe(tcp::socket socket, ProxyServices &services, ProbeAllowance::Place place);

} // namespace orvel::proxy
