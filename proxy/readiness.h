// Whether this instance should be given new requests (GET /readyz): a list
// of checks that the composition root fills before serving (the listener,
// the signing keys, and any shared state a deployment adds), and the drain.
// A check answers from what it holds or can learn quickly, since a
// balancer's probe waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net.h"

namespace orvel::proxy {

class Readiness {
public:
  // None when ready, else why not (said in the answer, never a secret).
  using Check = std::function<Task<std::optional<std::string>>()>;

  // Only before the instance serves: the list is read without a lock.
  void add(Check check) { _checks.push_back(std::move(check)); }

  // None while draining is not begun and every check passes.
  Task<std::optional<std::string>> firstFailing() const;

  void startDraining() { _draining = true; }
  bool draining() const { return _draining; }

private:
  std::vector<Check> _checks;
  std::atomic<bool> _draining{false};
};

} // namespace orvel::proxy
