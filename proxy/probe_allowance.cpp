/*
 * Counts held places in an atomic shared with every Place, so a Place released after the allowance
 * is gone still decrements a live counter.
 */
#include "probe_allowance.h"

namespace orvel::proxy {

ProbeAllowance::ProbeAllowance(unsigned places) : _places(places), _held(std::make_shared<std::atomic<unsigned>>(0)) {}

ProbeAllowance::Place::~Place() {
  if (_held) _held->fetch_sub(1);
}

std::optional<ProbeAllowance::Place> ProbeAllowance::take() {
  unsigned held = _held->load();
  do {
    if (held >= _places) return std::nullopt;
  } while (!_held->compare_exchange_weak(held, held + 1));
  return Place(_held);
}

} // namespace orvel::proxy
