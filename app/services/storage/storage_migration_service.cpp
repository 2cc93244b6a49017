/*
 * Marks the secure-storage migration done once: it answers true when the flag was already set or
 * is now written, and false when any step throws.
 */
#include "services/storage/storage_migration_service.h"

#include "services/storage/enhanced_secure_storage.h"

namespace orvel {

QCoro::Task<bool> StorageMigrationService::migrateToSecureStorage() {
  try {
    if (co_await EnhancedSecureStorage::isMigrationCompleted()) co_return true;
    co_await EnhancedSecureStorage::markMigrationCompleted();
  } catch (...) {
    co_return false;
  }
  co_return true;
}

} // namespace orvel
