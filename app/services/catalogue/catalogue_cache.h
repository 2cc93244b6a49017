#pragma once
// The model caches of the store: a JSON array under "cache_" + name and the
// time it was written (milliseconds since the epoch) under its own key. A
// cache is expired when its time is missing, older than six hours, or in
// the future (the clock was moved back).
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace orvel {

class Clock;

class CatalogueCache {
public:
  static constexpr std::chrono::hours kMaxAge{6};

  static bool isExpired(std::optional<qint64> writtenAtMillis, qint64 nowMillis);
  // Reads the time under lastUpdateKey; any failure counts as expired.
  // clock outlives the task.
  static QCoro::Task<bool> isExpired(const Clock &clock, QString lastUpdateKey);
  // The cached array; none when absent or not a JSON array.
  static QCoro::Task<std::optional<Json>> readArray(QString cacheName);
  // Writes the array, then clock's time; failures are ignored.
  static QCoro::Task<void> write(const Clock &clock, QString cacheName, QString lastUpdateKey, Json array);
};

} // namespace orvel
