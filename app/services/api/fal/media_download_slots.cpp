/*
 * Caps concurrent downloads at a fixed count. acquire takes a free slot at once or parks its
 * coroutine in a first-come queue. release either frees a slot or resumes the oldest waiter on the
 * event loop.
 */
#include "services/api/fal/media_download_slots.h"

#include "core/event_loop.h"

namespace orvel {

std::shared_ptr<MediaDownloadSlots> MediaDownloadSlots::create(int limit) {
  // A limit below 1 becomes 1, so 0 or -5 still allows one download.
  return std::shared_ptr<MediaDownloadSlots>(new MediaDownloadSlots(limit < 1 ? 1 : limit));
}

QCoro::Task<void> MediaDownloadSlots::acquire() {
  auto self = shared_from_this();
  if (_active < _limit) {
    ++_active;
    co_return;
  }
  auto waiter = std::make_shared<Waiter>();
  _waiters.push_back(waiter);
  Wait wait(waiter);
  co_await wait;
}

void MediaDownloadSlots::release() {
  if (_waiters.empty()) {
    if (_active > 0) --_active;
    return;
  }
  // The slot passes on without ever being free: _active stays.
  auto next = _waiters.front();
  _waiters.pop_front();
  next->granted = true;
  if (next->handle) {
    auto keep = shared_from_this();
    postToEventLoop([keep, next]() { next->handle.resume(); });
  }
}

} // namespace orvel
