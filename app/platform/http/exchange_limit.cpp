#include "platform/http/exchange_limit.h"

namespace orvel {

void ExchangeLimit::start(std::chrono::milliseconds limit, std::function<void()> onExpiry) {
  stop();
  if (limit.count() <= 0) return;
  // The destructor cancels the timer, so `this` outlives every call.
  _id = timersOr(_given).start(limit, [this, onExpiry = std::move(onExpiry)]() {
    _id = 0;
    onExpiry();
  });
}

void ExchangeLimit::stop() {
  if (_id) timersOr(_given).cancel(_id);
  _id = 0;
}

} // namespace orvel
