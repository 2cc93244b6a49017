/*
 * Decides whether a cache is fresh from its stored write time, and reads and writes the cached
 * JSON arrays through EnhancedSecureStorage. write saves the array before the time, so the time is
 * set only after the array save has returned.
 */
#include "services/catalogue/catalogue_cache.h"

#include "core/clock.h"
#include "services/storage/enhanced_secure_storage.h"

namespace orvel {

bool CatalogueCache::isExpired(std::optional<qint64> writtenAtMillis, qint64 nowMillis) {
  if (!writtenAtMillis) return true;
  const qint64 age = nowMillis - *writtenAtMillis;
  // A time ahead of now would otherwise stay fresh until the clock caught up.
  if (age < 0) return true;
  // For example, an age of exactly six hours (21,600,000 ms) is still fresh, and one millisecond
  // more expires it.
  return age > std::chrono::duration_cast<std::chrono::milliseconds>(kMaxAge).count();
}

QCoro::Task<bool> CatalogueCache::isExpired(const Clock &clock, QString lastUpdateKey) {
  try {
    const std::optional<qint64> written = co_await EnhancedSecureStorage::getInt(lastUpdateKey);
    co_return isExpired(written, clock.wallMillis());
  } catch (...) {
    // A storage error reads as expired, so the caller fetches again rather than trusting a time it
    // could not read.
    co_return true;
  }
}

QCoro::Task<std::optional<Json>> CatalogueCache::readArray(QString cacheName) {
  const std::optional<QString> text = co_await EnhancedSecureStorage::getCache(cacheName);
  if (!text) co_return std::nullopt;
  // Text that does not parse, or parses to something other than an array, counts as no cache.
  auto value = parseJson(*text);
  if (!value || !value->is_array()) co_return std::nullopt;
  co_return value;
}

QCoro::Task<void> CatalogueCache::write(const Clock &clock, QString cacheName, QString lastUpdateKey, Json array) {
  co_await EnhancedSecureStorage::saveCache(cacheName, toJsonQString(array));
  co_await EnhancedSecureStorage::setInt(lastUpdateKey, clock.wallMillis());
}

} // namespace orvel
