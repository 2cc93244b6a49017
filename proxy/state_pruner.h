// Gives back per-user state once its windows have ended: every second it
// runs a pass over each registered table, a batch under the table's lock at
// a time and yielding between batches, so no request waits behind a prune.
// After a pass that freed entries the allocator returns free pages to the
// system, so that memory falls after a burst of users, not only stops rising.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "incremental_sweep.h"
#include "net.h"

namespace orvel::proxy {

class StatePruner {
public:
  // One batch of at most `batch` entries of one table.
  using Step = std::function<SweepStep(std::size_t batch)>;
  static constexpr std::size_t kBatch = 1024;

  void add(Step step) { _steps.push_back(std::move(step)); }
  // Runs every pass to its end now (tests and the loop below).
  std::size_t pruneAll();
  // Prunes every `interval` until the executor stops.
  Task<void> run(std::chrono::milliseconds interval = std::chrono::seconds(1));

private:
  static void giveBackMemory();

  std::vector<Step> _steps;
};

} // namespace orvel::proxy
