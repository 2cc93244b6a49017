#pragma once
// The store over a keyring backend that keeps large values out of the
// keyring: a value longer than the threshold (in UTF-8 bytes) is sealed with
// AES-256-GCM into a file of a ValueFileFolder, and the key's keyring item
// holds only a reference to it (KeyringRecord). The keyring daemon rewrites
// its whole file on every change, so a large item there makes every write
// of the store slow.
//
// One random 256-bit data key, the only secret of the files, lives in a
// keyring of its own (dataKeys) under kDataKeyName; it is made by the first
// large write and removed by removeAll. A new one is made only when the
// keyring says for certain that it holds none and no sealed file is left:
// an empty answer that may be transient fails the write instead. Writes take it from the keyring each
// time (so no file is sealed with a key the keyring lost); reads may use the
// copy of an earlier call and fetch it anew when a file fails to open. The
// key name is bound into every file, so no file can stand in for another
// key's.
//
// A write keeps the file the key's item named before it until a later write
// of the key: the keyring daemon flushes its own file but never its folder,
// so after a power cut the item may name the old file again, and the later
// write's flush makes the earlier change durable. A large value thus takes
// up to twice its size on disk.
//
// Operations on one key apply in the order issued, the file work included
// (KeySequencer); file work runs on a thread pool and touches nothing but its
// arguments. A large value that cannot be read back whole and unchanged (file
// missing, changed or cut, data key missing) throws KeychainException: a
// failure, never "absent". Logs name the key, never the value.
#include "platform/keychain/key_value_backend.h"

#include <memory>

namespace orvel {

class FileBackedSecretStore final : public KeyValueBackend {
public:
  static constexpr const char *kDataKeyName = "value_files_key";

  // items holds the keys' values and references, dataKeys the data key;
  // threshold defaults to the build's setting.
  FileBackedSecretStore(std::shared_ptr<KeyValueBackend> items, std::shared_ptr<KeyValueBackend> dataKeys, QString folder,
                        qint64 threshold = -1);
  ~FileBackedSecretStore() override;

  // The platform store: the Secret Service (the build's service name unless
  // given), files in the default folder.
  static std::shared_ptr<FileBackedSecretStore> overSecretService(QString serviceName = QString(), QString folder = QString());

  QCoro::Task<std::optional<QString>> read(QString key) override;
  // An absence is final when the keyring says so of the key's item.
  QCoro::Task<Lookup> lookup(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  QCoro::Task<void> removeAll() override;
  // The item's reference goes under aside unchanged but for its file, which
  // becomes aside's: a value that no longer reads keeps what is left of it.
  QCoro::Task<void> keepAside(QString key, QString aside) override;

  const QString &folder() const;
  qint64 threshold() const;

  // What running operations share with the store; defined where they are.
  struct State;

private:
  std::shared_ptr<State> _state;
};

} // namespace orvel
