#include "shell/secure_local_data_store.h"

#include "services/storage/enhanced_secure_storage.h"

namespace orvel {

QCoro::Task<bool> SecureLocalDataStore::clearAll() { co_return co_await EnhancedSecureStorage::clearAll(); }

} // namespace orvel
