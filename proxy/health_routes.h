// GET /healthz (the process serves) and GET /readyz (this instance should
// be given new requests), for a balancer or an orchestrator: no token, and
// neither a refusal nor a request of a client's in the logs.
#pragma once

#include <string>
#include <string_view>

#include "net.h"
#include "readiness.h"

namespace orvel::proxy {

struct HealthAnswer {
  unsigned status = 200;
  std::string body;
};

bool isHealthPath(std::string_view path);
Task<HealthAnswer> healthAnswer(std::string_view path, const Readiness &readiness);

} // namespace orvel::proxy
