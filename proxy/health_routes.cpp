/*
 * Builds the health answers: /healthz always answers 200 ok, while /readyz answers 503 with the
 * first failing readiness check's reason, or ok.
 */
#include "health_routes.h"

#include <nlohmann/json.hpp>

namespace orvel::proxy {

bool isHealthPath(std::string_view path) { return path == "/healthz" || path == "/readyz"; }

Task<HealthAnswer> healthAnswer(std::string_view path, const Readiness &readiness) {
  HealthAnswer answer;
  nlohmann::ordered_json body;
  if (path == "/readyz") {
    if (auto failing = co_await readiness.firstFailing()) {
      answer.status = 503;
      body["status"] = "unavailable";
      body["reason"] = *failing;
    }
  }
  if (answer.status == 200) body["status"] = "ok";
  answer.body = body.dump();
  co_return answer;
}

} // namespace orvel::proxy
