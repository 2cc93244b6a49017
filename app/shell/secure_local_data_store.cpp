#include "shell/secure_local_data_store.h"

#include "services/storage/enhanced_secure_storage.h"
#include "shell/shell_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvel {

QCoro::Task<bool> SecureLocalDataStore::clearAll() {
  const QStringList folders = _mediaFolders;
  const bool storeCleared = co_await EnhancedSecureStorage::clearAll();
  // The generated images and videos are local data too.
  bool mediaRemoved = true;
  for (const QString &folder : folders) {
    const QFileInfo info(folder);
    // A link stands for a folder elsewhere: only the link goes.
    if (info.isSymLink()) {
      mediaRemoved = QFile::remove(folder) && mediaRemoved;
      continue;
    }
    if (!info.exists()) continue;
    if (!QDir(folder).removeRecursively()) {
      qCWarning(lcShell) << "a media folder could not be deleted";
      mediaRemoved = false;
    }
  }
  co_return storeCleared &&mediaRemoved;
}

} // namespace orvel
