#include "providers/retry_schedule.h"

#include <algorithm>
#include <iterator>

namespace orvel {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRetryDelays[] = {2s, 5s, 15s, 30s, 60s};

} // namespace

void RetrySchedule::schedule(QObject *context, std::function<void()> again) {
  if (_timer.isPending()) return;
  const std::size_t last = std::size(kRetryDelays) - 1;
  const std::chrono::milliseconds delay = kRetryDelays[std::min<std::size_t>(static_cast<std::size_t>(_retries++), last)];
  _timer.start(delay, context, std::move(again));
}

} // namespace orvel
