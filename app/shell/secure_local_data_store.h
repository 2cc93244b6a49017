#pragma once
// LocalDataStore over the app's keychain store and the folders generated
// media are kept in: clearing it deletes both.
#include "views/account/local_data_store.h"

#include <QStringList>

namespace orvel {

class SecureLocalDataStore final : public LocalDataStore {
public:
  // mediaFolders: every media folder in each place media are kept
  // (AppServices::mediaFolders()); only these are deleted, nothing beside them.
  explicit SecureLocalDataStore(QStringList mediaFolders = {}) : _mediaFolders(std::move(mediaFolders)) {}

  QCoro::Task<bool> clearAll() override;

private:
  QStringList _mediaFolders;
};

} // namespace orvel
