#include "platform/keychain/file_backed_secret_store.h"
#include "platform/keychain/keychain_log.h"

#include "core/utf8_text.h"
#include "orvel_build_settings.h"
#include "platform/keychain/key_sequencer.h"
#include "platform/keychain/keychain_exception.h"
#include "platform/keychain/keyring_record.h"
#include "platform/keychain/parallel_utf8.h"
#include "platform/keychain/secret_service_backend.h"
#include "platform/keychain/value_cipher.h"
#include "platform/keychain/value_file_folder.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

namespace orvel {

struct FileBackedSecretStore::State {
  State(std::shared_ptr<KeyValueBackend> items, std::shared_ptr<KeyValueBackend> dataKeys, QString folder, qint64 threshold)
      : items(std::move(items)), dataKeys(std::move(dataKeys)), folder(std::move(folder)), threshold(threshold) {}

  std::shared_ptr<KeyValueBackend> items;
  std::shared_ptr<KeyValueBackend> dataKeys;
  ValueFileFolder folder;
  qint64 threshold;
  KeySequencer turns;    // the store's keys
  KeySequencer keyTurns; // the data key: one is made, however many writes race
  std::optional<QByteArray> cachedKey;
  // The file each key's item was last seen naming (empty: none), from a
  // read or a write of this store; a key not here is unknown.
  QHash<QString, QString> named;
};

namespace {

using State = FileBackedSecretStore::State;
using FileRef = KeyringRecord::FileRef;

// Leads every file and is bound into its tag with the key name.
const QByteArray kFileMagic = QByteArrayLiteral("ORVLSV1\n");

template <class T> struct JobResult {
  std::optional<T> value;
  QString error;
  QString cause; // why, in the system's words (KeychainException::cause)
};

// Runs job on the thread pool; its exceptions come back as text.
template <class F> auto offLoop(F job) -> QFuture<JobResult<decltype(job())>> {
  using T = decltype(job());
  return QtConcurrent::run([job = std::move(job)]() mutable -> JobResult<T> {
    try {
      return {job(), QString(), QString()};
    } catch (const KeychainException &e) {
      return {std::nullopt, e.message(), e.cause()};
    } catch (const AppException &e) {
      return {std::nullopt, e.message(), QString()};
    } catch (const std::exception &e) {
      return {std::nullopt, QString::fromLocal8Bit(e.what()), QString()};
    }
  });
}

template <class T> T valueOrThrow(JobResult<T> result) {
  if (!result.value) throw KeychainException(result.error, result.cause);
  return std::move(*result.value);
}

QByteArray associatedData(const QString &key) { return kFileMagic + key.toUtf8(); }

// UTF-8 takes 1 to 3 bytes per UTF-16 unit: most values are decided without
// encoding them.
bool isLarge(const QString &value, qint64 threshold) {
  const qint64 units = value.size();
  if (units > threshold) return true;
  if (units * 3 <= threshold) return false;
  return toUtf8Bytes(value).size() > threshold;
}

// A file's layout: magic | nonce | ciphertext | tag.
const qsizetype kTextOffset = kFileMagic.size() + ValueCipher::kNonceBytes;

// The content of a file of key, decrypted in place; none when it fails its
// authentication (changed, cut, another key's, or sealed with another key).
std::optional<QByteArray> openFile(const ValueFileFolder &folder, const QString &key, const QString &fileName,
                                   const QByteArray &dataKey) {
  QByteArray box = folder.load(fileName);
  if (!box.startsWith(kFileMagic) || box.size() < kFileMagic.size() + ValueCipher::kOverhead) return std::nullopt;
  if (!ValueCipher::open(dataKey, associatedData(key), box.data() + kFileMagic.size(), box.size() - kFileMagic.size()))
    return std::nullopt;
  return box;
}

// lasting: what is stored is damaged or gone, a read again gives the same.
[[noreturn]] void unreadable(const QString &key, const QString &why, bool lasting = true) {
  qCWarning(lcKeychain).noquote() << QStringLiteral("secure_store: the large value of \"%1\" cannot be read: %2").arg(key, why);
  const QString text = QStringLiteral("read of \"%1\" failed: %2").arg(key, why);
  if (lasting) throw DamagedValueException(text);
  throw KeychainException(text);
}

// The data key; made and stored when missing and create is set. Reads may
// take the copy of an earlier call; writes always use the keyring's, so a
// file is never sealed with a key the keyring no longer holds.
//
// A new key replaces the keyring's item and leaves every file sealed with
// the old one unreadable for good, so one is made only when its absence is
// final (the keyring searched an unlocked collection and found no item) and
// no sealed file is left that the old key would open; any other empty
// answer fails the write, which its owner tries again.
QCoro::Task<std::optional<QByteArray>> dataKey(std::shared_ptr<State> s, bool create, bool cached) {
  if (cached && s->cachedKey) co_return s->cachedKey;
  const KeySequencer::Turn turn = co_await s->keyTurns.forKey(QString());
  const QString name = QString::fromLatin1(FileBackedSecretStore::kDataKeyName);
  const KeyValueBackend::Lookup stored = co_await s->dataKeys->lookup(name);
  if (stored.value) {
    QByteArray key = QByteArray::fromBase64(stored.value->toLatin1());
    if (key.size() != ValueCipher::kKeyBytes) throw DamagedValueException(QStringLiteral("the data key is malformed"));
    s->cachedKey = key;
    co_return key;
  }
  s->cachedKey.reset();
  if (!create) co_return std::nullopt;
  if (!stored.absenceKnown)
    throw KeychainException(QStringLiteral("the data key of the value files did not read; no new one is made"));
  const JobResult<bool> sealed = co_await offLoop([folder = s->folder]() { return folder.holdsSealedFiles(); });
  if (!sealed.value) throw KeychainException(sealed.error);
  if (*sealed.value) {
    qCWarning(lcKeychain).noquote() << "secure_store: the data key is missing while sealed files remain; none is made";
    throw KeychainException(QStringLiteral("the data key of the value files is missing while sealed files remain"));
  }
  QByteArray key = ValueCipher::randomBytes(ValueCipher::kKeyBytes);
  co_await s->dataKeys->write(name, QString::fromLatin1(key.toBase64()));
  s->cachedKey = key;
  co_return key;
}

// Removes the files of key but those in keep. A failure here leaves only
// unreferenced files behind, which the key's next write or removeAll removes.
QCoro::Task<void> dropFiles(std::shared_ptr<State> s, QString key, QStringList keep, bool mustSucceed) {
  const JobResult<bool> done = co_await offLoop([folder = s->folder, key, keep]() {
    folder.removeFilesOf(key, keep);
    return true;
  });
  if (done.value) co_return;
  if (mustSucceed) throw KeychainException(done.error);
  qCWarning(lcKeychain).noquote() << QStringLiteral("secure_store: old files of \"%1\" stay: %2").arg(key, done.error);
}

// The file an item's text names; empty when it names none of key's.
QString fileNamedBy(const QString &key, const std::optional<QString> &text) {
  if (!text) return QString();
  const std::optional<KeyringRecord::Content> content = KeyringRecord::parse(*text);
  const FileRef *ref = content ? std::get_if<FileRef>(&*content) : nullptr;
  return ref && ValueFileFolder::isFileOf(key, ref->fileName) ? ref->fileName : QString();
}

// The file key's item names, as far as this store has seen; none when unknown.
std::optional<QString> knownNamed(const State &s, const QString &key) {
  const auto it = s.named.constFind(key);
  if (it == s.named.constEnd()) return std::nullopt;
  return *it;
}

// The file key's item names before a write; none when the keyring cannot
// say (then no file of the key is removed).
QCoro::Task<std::optional<QString>> namedBefore(std::shared_ptr<State> s, QString key) {
  if (std::optional<QString> known = knownNamed(*s, key)) co_return known;
  std::optional<QString> text;
  try {
    text = co_await s->items->read(key);
  } catch (...) {
    co_return std::nullopt;
  }
  co_return fileNamedBy(key, text);
}

// The item now names file (empty: none). The daemon flushes its own file on
// each write but not its folder, so a power cut may still bring back what
// the item named before: that file stays until a later write, whose flush
// makes this one's rename durable. A cut at any moment leaves the old value
// or the new one readable.
QCoro::Task<void> itemNamed(std::shared_ptr<State> s, QString key, QString file, std::optional<QString> before) {
  s->named.insert(key, file);
  if (!before) co_return;
  co_await dropFiles(s, key, QStringList{file, *before}, false);
}

QCoro::Task<KeyValueBackend::Lookup> readKey(std::shared_ptr<State> s, QString key) {
  using Lookup = KeyValueBackend::Lookup;
  const KeySequencer::Turn turn = co_await s->turns.forKey(key);
  // An absence is what the keyring says of the key's item.
  const Lookup item = co_await s->items->lookup(key);
  s->named.insert(key, fileNamedBy(key, item.value));
  if (!item.value) co_return item;
  const std::optional<QString> &text = item.value;
  std::optional<KeyringRecord::Content> content = KeyringRecord::parse(*text);
  if (!content) unreadable(key, QStringLiteral("its keyring record is malformed"));
  if (auto *value = std::get_if<QString>(&*content)) {
    Lookup out{std::move(*value), false};
    co_return out;
  }
  const FileRef ref = std::get<FileRef>(*content);
  if (!ValueFileFolder::isFileOf(key, ref.fileName)) unreadable(key, QStringLiteral("its keyring record names no file of it"));
  std::optional<QByteArray> plain;
  for (const bool cached : {true, false}) {
    const std::optional<QByteArray> secret = co_await dataKey(s, false, cached);
    if (!secret) unreadable(key, QStringLiteral("the data key of the value files is missing"));
    JobResult<std::optional<QByteArray>> opened = co_await offLoop(
        [folder = s->folder, key, name = ref.fileName, secret = *secret]() { return openFile(folder, key, name, secret); });
    // A file that is there but cannot be read now may read later.
    if (!opened.value) unreadable(key, opened.error, s->folder.isGoneForGood(ref.fileName));
    plain = std::move(*opened.value);
    if (plain || !cached) break;
    // The keyring's data key may have changed since it was read.
    s->cachedKey.reset();
  }
  if (!plain) unreadable(key, QStringLiteral("the value file failed its authentication"));
  const qsizetype length = plain->size() - kTextOffset - ValueCipher::kTagBytes;
  if (length != ref.length) unreadable(key, QStringLiteral("the value file holds a value of another length"));
  const JobResult<QByteArray> hash = co_await offLoop(
      [plain = *plain, length]() { return ValueCipher::sha256(QByteArrayView(plain).sliced(kTextOffset, length)); });
  if (hash.value != ref.sha256) unreadable(key, QStringLiteral("the value file holds another value"));
  QCoro::Task<QString> decoded = ParallelUtf8::decode(*plain, kTextOffset, length);
  Lookup out{co_await std::move(decoded), false};
  co_return out;
}

QCoro::Task<void> writeKey(std::shared_ptr<State> s, QString key, QString value) {
  const KeySequencer::Turn turn = co_await s->turns.forKey(key);
  if (!isLarge(value, s->threshold)) {
    // Not known, the item is not read for it: that would double the cost of
    // a small write. Files it may name stay until a later write.
    const std::optional<QString> before = knownNamed(*s, key);
    s->named.remove(key);
    co_await s->items->write(key, KeyringRecord::forValue(value));
    co_await itemNamed(s, key, QString(), before);
    co_return;
  }
  const std::optional<QString> before = co_await namedBefore(s, key);
  // Until the keyring answers, it may name either file.
  s->named.remove(key);
  // The encoding runs while the data key comes from the keyring; it leaves
  // room for the file's head and tag around the text, sealed in place.
  QCoro::Task<QByteArray> encoded = ParallelUtf8::encode(value, kTextOffset, ValueCipher::kTagBytes);
  const std::optional<QByteArray> secret = co_await dataKey(s, true, false);
  QByteArray box = co_await std::move(encoded);
  const FileRef ref = valueOrThrow(co_await offLoop([folder = s->folder, key, box = std::move(box), secret = *secret]() mutable {
    const qsizetype length = box.size() - kTextOffset - ValueCipher::kTagBytes;
    const QByteArray hash = ValueCipher::sha256(QByteArrayView(box).sliced(kTextOffset, length));
    std::copy(kFileMagic.cbegin(), kFileMagic.cend(), box.begin());
    ValueCipher::seal(secret, associatedData(key), box.data() + kFileMagic.size(), length);
    return FileRef{folder.store(key, box), length, hash};
  }));
  // Should this fail, the keyring may name the old file or, when the answer
  // alone was lost, the new one: both stay until the key's next write.
  co_await s->items->write(key, KeyringRecord::forFile(ref));
  co_await itemNamed(s, key, ref.fileName, before);
}

// The key's item goes under aside as it is; a file it names becomes one of
// aside's (so the key's next write leaves it), whatever it holds.
QCoro::Task<void> keepKeyAside(std::shared_ptr<State> s, QString key, QString aside) {
  const KeySequencer::Turn turn = co_await s->turns.forKey(key);
  s->named.remove(aside);
  const std::optional<QString> text = co_await s->items->read(key);
  if (!text) throw KeychainException(QStringLiteral("nothing is stored under \"%1\"").arg(key));
  const std::optional<KeyringRecord::Content> content = KeyringRecord::parse(*text);
  const FileRef *ref = content ? std::get_if<FileRef>(&*content) : nullptr;
  if (!ref || !ValueFileFolder::isFileOf(key, ref->fileName)) {
    co_await s->items->write(aside, *text);
    co_return;
  }
  const JobResult<QString> adopted =
      co_await offLoop([folder = s->folder, name = ref->fileName, aside]() { return folder.adopt(name, aside); });
  FileRef kept = *ref;
  // A missing file leaves the reference as it was.
  if (adopted.value && !adopted.value->isEmpty()) kept.fileName = *adopted.value;
  else if (!adopted.value) throw KeychainException(adopted.error);
  co_await s->items->write(aside, KeyringRecord::forFile(kept));
}

QCoro::Task<void> removeKey(std::shared_ptr<State> s, QString key) {
  const KeySequencer::Turn turn = co_await s->turns.forKey(key);
  s->named.remove(key);
  co_await s->items->remove(key);
  s->named.insert(key, QString());
  co_await dropFiles(s, key, {}, true);
}

QCoro::Task<void> removeEverything(std::shared_ptr<State> s) {
  const KeySequencer::Turn turn = co_await s->turns.forAll();
  s->named.clear();
  co_await s->items->removeAll();
  co_await s->dataKeys->remove(QString::fromLatin1(FileBackedSecretStore::kDataKeyName));
  s->cachedKey.reset();
  valueOrThrow(co_await offLoop([folder = s->folder]() {
    folder.removeAll();
    return true;
  }));
}

} // namespace

FileBackedSecretStore::FileBackedSecretStore(std::shared_ptr<KeyValueBackend> items, std::shared_ptr<KeyValueBackend> dataKeys,
                                             QString folder, qint64 threshold)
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
  const Lookup found = co_await readKey(_state, std::move(key));
  co_return found.value;
}

QCoro::Task<KeyValueBackend::Lookup> FileBackedSecretStore::lookup(QString key) { return readKey(_state, std::move(key)); }

QCoro::Task<void> FileBackedSecretStore::write(QString key, QString value) {
  return writeKey(_state, std::move(key), std::move(value));
}

QCoro::Task<void> FileBackedSecretStore::remove(QString key) { return removeKey(_state, std::move(key)); }

QCoro::Task<void> FileBackedSecretStore::removeAll() { return removeEverything(_state); }

QCoro::Task<void> FileBackedSecretStore::keepAside(QString key, QString aside) {
  return keepKeyAside(_state, std::move(key), std::move(aside));
}

const QString &FileBackedSecretStore::folder() const { return _state->folder.path(); }

qint64 FileBackedSecretStore::threshold() const { return _state->threshold; }

} // namespace orvel
