/*
 * Keeps only the first answer and signals it; later answers are ignored.
 */
#include "views/account/alert_waiter.h"

namespace orvel {

void AlertWaiter::finish(bool accepted) {
  if (_finished) return;
  _finished = true;
  _accepted = accepted;
  emit answered();
}

} // namespace orvel
