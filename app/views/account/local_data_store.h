#pragma once
// The local store as the account deletion clears it. SecureLocalDataStore
// is the app's keychain store; tests fake it.
#include <QCoro/QCoroTask>

namespace orvel {

class LocalDataStore {
public:
  virtual ~LocalDataStore() = default;
  // Removes every key; false (or a throw) when that failed.
  virtual QCoro::Task<bool> clearAll() = 0;
};

} // namespace orvel
