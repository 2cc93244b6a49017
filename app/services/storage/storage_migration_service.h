#pragma once
#include <QCoro/QCoroTask>

namespace orvel {

// Marks the one-time storage migration as done; no data is moved.
class StorageMigrationService {
public:
  StorageMigrationService() = delete;
  // True when the migration is (now) marked done; false on any failure.
  static QCoro::Task<bool> migrateToSecureStorage();
};

} // namespace orvel
