#include "providers/pending_timer.h"

#include "core/timers.h"

#include <QPointer>

namespace orvel {

void PendingTimer::start(std::chrono::milliseconds delay, QObject *context, std::function<void()> fire) {
  cancel();
  QPointer<QObject> alive(context);
  // The timer is a member of the context: alive means this is too.
  _id = _timers.start(delay, [this, alive, fire = std::move(fire)]() {
    if (!alive) return;
    _id = 0;
    fire();
  });
}

bool PendingTimer::cancel() {
  if (!_id) return false;
  _timers.cancel(_id);
  _id = 0;
  return true;
}

} // namespace orvel
