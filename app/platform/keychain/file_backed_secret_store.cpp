#include "platform/keychain/file_backed_secret_store.h"

#include "orvel_build_settings.h"
#include "platform/keychain/key_sequencer.h"
#include "platform/keychain/keychain_exception.h"
#include "platform/keychain/keyring_record.h"
#include "platform/keychain/secret_service_backend.h"
#include "platform/keychain/value_cipher.h"
#include "platform/keychain/value_file_folder.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>


namespace orvel {

struct FileBackedSecretStore::State {
  State(std::shared_ptr<KeyValueBackend> items, std::shared_ptr<KeyValueBackend> dataKeys, QString folder,
        qint64 threshold)
      : items(std::move(items)), dataKeys(std::move(dataKeys)), folder(std::move(folder)), threshold(threshold) {}

  std::shared_ptr<KeyValueBackend> items;
  std::shared_ptr<KeyValueBackend> dataKeys;
  ValueFileFolder folder;
  qint64 threshold;
  KeySequencer turns;    // the store's keys
  KeySequencer keyTurns; // the data key: one is made, however many writes race
  std::optional<QByteArray> cachedKey;
};

namespace {

using State = FileBackedSecretStore::State;
using FileRef = KeyringRecord::FileRef;

// Leads every file and is bound into its tag with the key name.
const QByteArray kFileMagic = QByteArrayLiteral("ORVLSV1\n");

template <class T> struct JobResult {
  std::optional<T> value;
  QString error;
};

// Runs job on the thread pool; its exceptions come back as text.
template <class F> auto offLoop(F job) -> QFuture<JobResult<decltype(job())>> {
  using T = decltype(job());
  return QtConcurrent::run([job = std::move(job)]() -> JobResult<T> {
    try {
      return {job(), QString()};
    } catch (const AppException &e) {
      return {std::nullopt, e.message()};
    } catch (const std::exception &e) {
      return {std::nullopt, QString::fromLocal8Bit(e.what())};
    }
  });
}

template <class T> T valueOrThrow(JobResult<T> result) {
  if (!result.value) throw KeychainException(result.error);
  return std::move(*result.value);
}

QByteArray associatedData(const QString &key) { return kFileMagic + key.toUtf8(); }

// UTF-8 takes 1 to 3 bytes per UTF-16 unit: most values are decided without
// encoding them.
bool isLarge(const QString &value, qint64 threshold) {
  const qint64 units = value.size();
  if (units > threshold) return true;
  if (units * 3 <= threshold) return false;
  return value.toUtf8().size() > threshold;
}

// The plain text of a file of key; none when it fails its authentication
// (changed, cut, another key's, or sealed with another data key).
std::optional<QByteArray> openFile(const ValueFileFolder &folder, const QString &key, const QString &fileName,
                                   const QByteArray &dataKey) {
  const QByteArray sealed = folder.load(fileName);
  if (!sealed.startsWith(kFileMagic)) return std::nullopt;
  return ValueCipher::open(dataKey, associatedData(key), sealed, kFileMagic.size());
}

[[noreturn]] void unreadable(const QString &key, const QString &why) {
  qWarning().noquote() << QStringLiteral("secure_store: the large value of \"%1\" cannot be read: %2").arg(key, why);
  throw KeychainException(QStringLiteral("read of \"%1\" failed: %2").arg(key, why));
}

// The data key; made and stored when missing and create is set. Reads may
// take the copy of an earlier call; writes always use the keyring's, so a
// file is never sealed with a key the keyring no longer holds.
QCoro::Task<std::optional<QByteArray>> dataKey(std::shared_ptr<State> s, bool create, bool cached) {
  if (cached && s->cachedKey) co_return s->cachedKey;
  const KeySequencer::Turn turn = co_await s->keyTurns.forKey(QString());
  const QString name = QString::fromLatin1(FileBackedSecretStore::kDataKeyName);
  const std::optional<QString> stored = co_await s->dataKeys->read(name);
  if (stored) {
    QByteArray key = QByteArray::fromBase64(stored->toLatin1());
    if (key.size() != ValueCipher::kKeyBytes) throw KeychainException(QStringLiteral("the data key is malformed"));
    s->cachedKey = key;
    co_return key;
  }
  s->cachedKey.reset();
  if (!create) co_return std::nullopt;
  QByteArray key = ValueCipher::randomBytes(ValueCipher::kKeyBytes);
  co_await s->dataKeys->write(name, QString::fromLatin1(key.toBase64()));
  s->cachedKey = key;
  co_return key;
}

// Removes the files of key but keep. A failure here leaves only unreferenced
// files behind, which the key's next write or removeAll removes.
QCoro::Task<void> dropFiles(std::shared_ptr<State> s, QString key, QString keep, bool mustSucceed) {
  const JobResult<bool> done = co_await offLoop([folder = s->folder, key, keep]() {
    folder.removeFilesOf(key, keep);
    return true;
  });
  if (done.value) co_return;
  if (mustSucceed) throw KeychainException(done.error);
  qWarning().noquote() << QStringLiteral("secure_store: old files of \"%1\" stay: %2").arg(key, done.error);
}

QCoro::Task<std::optional<QString>> readKey(std::shared_ptr<State> s, QString key) {
  const KeySequencer::Turn turn = co_await s->turns.forKey(key);
  const std::optional<QString> text = co_await s->items->read(key);
  if (!text) co_return std::nullopt;
  std::optional<KeyringRecord::Content> content = KeyringRecord::parse(*text);
  if (!content) unreadable(key, QStringLiteral("its keyring record is malformed"));
  if (auto *value = std::get_if<QString>(&*content)) {
    QString out = std::move(*value);
    co_return out;
  }
  const FileRef ref = std::get<FileRef>(*content);
  if (!ValueFileFolder::isFileOf(key, ref.fileName)) unreadable(key, QStringLiteral("its keyring record names no file of it"));
  std::optional<QByteArray> plain;
  for (const bool cached : {true, false}) {
    const std::optional<QByteArray> secret = co_await dataKey(s, false, cached);
    if (!secret) unreadable(key, QStringLiteral("the data key of the value files is missing"));
    JobResult<std::optional<QByteArray>> opened =
        co_await offLoop([folder = s->folder, key, name = ref.fileName, secret = *secret]() {
          return openFile(folder, key, name, secret);
        });
    if (!opened.value) unreadable(key, opened.error);
    plain = std::move(*opened.value);
    if (plain || !cached) break;
    // The keyring's data key may have changed since it was read.
    s->cachedKey.reset();
  }
  if (!plain) unreadable(key, QStringLiteral("the value file failed its authentication"));
  if (plain->size() != ref.length) unreadable(key, QStringLiteral("the value file holds a value of another length"));
  // Both passes read the 20-odd megabytes of a large history: side by side.
  QFuture<JobResult<QByteArray>> hash = offLoop([plain = *plain]() { return ValueCipher::sha256(plain); });
  QFuture<JobResult<QString>> decoded = offLoop([plain = *plain]() { return QString::fromUtf8(plain); });
  if ((co_await hash).value != ref.sha256) unreadable(key, QStringLiteral("the value file holds another value"));
  QString out = valueOrThrow(co_await decoded);
  co_return out;
}

QCoro::Task<void> writeKey(std::shared_ptr<State> s, QString key, QString value) {
  const KeySequencer::Turn turn = co_await s->turns.forKey(key);
  if (!isLarge(value, s->threshold)) {
    co_await s->items->write(key, KeyringRecord::forValue(value));
    // A value that shrank leaves its file behind.
    co_await dropFiles(s, key, QString(), false);
    co_return;
  }
  // The encoding runs while the data key comes from the keyring.
  QFuture<JobResult<QByteArray>> encoded = offLoop([value]() { return value.toUtf8(); });
  const std::optional<QByteArray> secret = co_await dataKey(s, true, false);
  const QByteArray plain = valueOrThrow(co_await encoded);
  QFuture<JobResult<QByteArray>> hash = offLoop([plain]() { return ValueCipher::sha256(plain); });
  const QString fileName = valueOrThrow(co_await offLoop([folder = s->folder, key, plain, secret = *secret]() {
    return folder.store(key, ValueCipher::seal(secret, associatedData(key), plain, kFileMagic));
  }));
  const FileRef ref{fileName, plain.size(), valueOrThrow(co_await hash)};
  // Should this fail, the keyring may name the old file or, when the answer
  // alone was lost, the new one: both stay until the key's next write.
  co_await s->items->write(key, KeyringRecord::forFile(ref));
  co_await dropFiles(s, key, ref.fileName, false);
}

QCoro::Task<void> removeKey(std::shared_ptr<State> s, QString key) {
  const KeySequencer::Turn turn = co_await s->turns.forKey(key);
  co_await s->items->remove(key);
  co_await dropFiles(s, key, QString(), true);
}

QCoro::Task<void> removeEverything(std::shared_ptr<State> s) {
  const KeySequencer::Turn turn = co_await s->turns.forAll();
  co_await s->items->removeAll();
  co_await s->dataKeys->remove(QString::fromLatin1(FileBackedSecretStore::kDataKeyName));
  s->cachedKey.reset();
  valueOrThrow(co_await offLoop([folder = s->folder]() {
    folder.removeAll();
    return true;
  }));
}

} // namespace

FileBackedSecretStore::FileBackedSecretStore(std::shared_ptr<KeyValueBackend> items,
                                             std::shared_ptr<KeyValueBackend> dataKeys, QString folder,
                                             qint64 threshold)
    : _state(std::make_shared<State>(std::move(items), std::move(dataKeys), std::move(folder),
                                     threshold >= 0 ? threshold : build::kStoreFileThreshold)) {}

FileBackedSecretStore::~FileBackedSecretStore() = default;

std::shared_ptr<FileBackedSecretStore> FileBackedSecretStore::overSecretService(QString serviceName, QString folder) {
  if (serviceName.isEmpty()) serviceName = QString::fromUtf8(build::kKeyringService);
  if (folder.isEmpty()) folder = ValueFileFolder::defaultPath();
  return std::make_shared<FileBackedSecretStore>(std::make_shared<SecretServiceBackend>(serviceName),
                                                 std::make_shared<SecretServiceBackend>(serviceName + ".files"),
                                                 std::move(folder));
}

QCoro::Task<std::optional<QString>> FileBackedSecretStore::read(QString key) {
  return readKey(_state, std::move(key));
}

QCoro::Task<void> FileBackedSecretStore::write(QString key, QString value) {
  return writeKey(_state, std::move(key), std::move(value));
}

QCoro::Task<void> FileBackedSecretStore::remove(QString key) { return removeKey(_state, std::move(key)); }

QCoro::Task<void> FileBackedSecretStore::removeAll() { return removeEverything(_state); }

const QString &FileBackedSecretStore::folder() const { return _state->folder.path(); }

qint64 FileBackedSecretStore::threshold() const { return _state->threshold; }

} // namespace orvel
