/*
 * Reports why the instance is not ready: draining first, then the first failing check in the order
 * added; later checks are not run.
 */
#include "readiness.h"

namespace orvel::proxy {

Task<std::optional<std::string>> Readiness::firstFailing() const {
  if (_draining) co_return std::optional<std::string>("draining");
  for (const auto &check : _checks) {
    auto failing = co_await check();
    if (failing) co_return failing;
  }
  co_return std::nullopt;
}

} // namespace orvel::proxy
