/*
 * Reads a key and, while the read Failed, tries again after 50, 150 and 400 ms; a Value or an
 * Absent answer is returned at once.
 */
#include "platform/kv/failed_read_retry.h"

#include "core/task_timeout.h"

#include <array>
#include <chrono>

namespace orvel {

using namespace std::chrono_literals;

QCoro::Task<ReadResult<QString>> FailedReadRetry::read(Timers &timers, std::shared_ptr<KeyValueStore> store, QString key) {
  static constexpr std::array<std::chrono::milliseconds, 3> kRetryDelays{50ms, 150ms, 400ms};
  for (std::size_t attempt = 0;; ++attempt) {
    ReadResult<QString> result = co_await store->readValue(key);
    // attempt reaches 3 at the fourth read, whose result, failed or not, is returned.
    if (!result.isFailed() || attempt == kRetryDelays.size()) co_return result;
    co_await sleepFor(timers, kRetryDelays[attempt]);
  }
}

} // namespace orvel
