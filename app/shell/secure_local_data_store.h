#pragma once
// LocalDataStore over the app's keychain store.
#include "views/account/local_data_store.h"

namespace orvel {

class SecureLocalDataStore final : public LocalDataStore {
public:
  QCoro::Task<bool> clearAll() override;
};

} // namespace orvel
