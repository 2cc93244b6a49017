#include "state_pruner.h"

#include <malloc.h>

namespace orvel::proxy {

namespace {
// Freed entries below this are too few to be worth a trim.
constexpr std::size_t kTrimAfter = 4096;
}

void StatePruner::giveBackMemory() { malloc_trim(0); }

std::size_t StatePruner::pruneAll() {
  std::size_t erased = 0;
  for (auto &step : _steps)
    for (SweepStep s; !s.passEnded;) {
      s = step(kBatch);
      erased += s.erased;
    }
  if (erased >= kTrimAfter) giveBackMemory();
  return erased;
}

Task<void> StatePruner::run(std::chrono::milliseconds interval) {
  auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(interval);
    auto [ec] = co_await timer.async_wait(use_nothrow);
    if (ec) co_return;
    std::size_t erased = 0;
    for (auto &step : _steps) {
      for (SweepStep s; !s.passEnded;) {
        s = step(kBatch);
        erased += s.erased;
        // Whatever else waits on this executor goes between two batches.
        co_await net::post(executor, net::use_awaitable);
      }
    }
    if (erased >= kTrimAfter) giveBackMemory();
  }
}

} // namespace orvel::proxy
