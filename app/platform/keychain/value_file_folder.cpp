/*
 * Keeps large values in their own files in one folder. A file name is the 64 hex digits of the
 * key's SHA-256, a dash, 16 hex digits from 8 random bytes, and ".sealed"; a file being written
 * carries an extra ".tmp". Writing goes through a temporary file that is flushed, closed and
 * renamed, and then the folder itself is flushed. Listing and removal match names against that
 * shape, so foreign files in the folder are left alone. System errors become KeychainException
 * through fileFailure, with the text from strerror.
 */
#include "platform/keychain/value_file_folder.h"

#include "orvel_build_settings.h"
#include "platform/keychain/keychain_exception.h"
#include "platform/keychain/large_buffer.h"
#include "platform/keychain/value_cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvel {

namespace {

const QString kExtension = QStringLiteral(".sealed");
const QString kTempExtension = QStringLiteral(".tmp");

// Hex SHA-256 of the key name and a dash: key names never reach a path.
QString prefixOf(const QString &key) { return QString::fromLatin1(ValueCipher::sha256(key.toUtf8()).toHex()) + QLatin1Char('-'); }

// Reads errno, so it has to run before any other call that may change errno.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The system's reason goes into the message and is also passed on as a separate argument.
[[noreturn]] void fileFailure(const QString &what, const QString &name) {
  const QString why = systemError();
  throw KeychainException(QStringLiteral("%1 of the value file %2 failed: %3").arg(what, name, why), why);
}

// Owns one descriptor and closes it on scope exit unless it was released; a negative value means
// it owns none.
class Descriptor {
public:
  explicit Descriptor(int fd) : _fd(fd) {}
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }

private:
  int _fd;
};

// write may write less than asked, so the loop goes on until every byte is written; EINTR is
// retried, and an answer of zero throws instead of looping forever.
void writeAll(int fd, const QByteArray &data, const QString &name) {
  const char *at = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fileFailure(QStringLiteral("writing"), name);
    at += n;
    left -= n;
  }
}

// Flushing the directory makes a rename in it durable; the message names no file.
void syncFolder(const QByteArray &folder) {
  Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) fileFailure(QStringLiteral("flushing the folder"), QString());
}

} // namespace

ValueFileFolder::ValueFileFolder(QString path) : _path(std::move(path)) {}

QString ValueFileFolder::defaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
         QString::fromUtf8(build::kBundleId) + QStringLiteral("/secure-store");
}

// Both the key's prefix and the full shape must match, so a ".sealed.tmp" leftover of the key is
// not one of its files.
bool ValueFileFolder::isFileOf(const QString &key, const QString &fileName) {
  const QRegularExpression shape(QStringLiteral("\\A[0-9a-f]{64}-[0-9a-f]{16}\\.sealed\\z"));
  return fileName.startsWith(prefixOf(key)) && shape.match(fileName).hasMatch();
}

// Returns early only for a directory with exactly mode 0700. Otherwise the parents are created,
// mkdir accepts a folder that is already there, and chmod then sets 0700 whatever mkdir and the
// umask left.
void ValueFileFolder::ensureFolder() const {
  const QByteArray folder = QFile::encodeName(_path);
  struct stat st {};
  if (::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700) return;
  QDir().mkpath(QFileInfo(_path).absolutePath());
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) fileFailure(QStringLiteral("creating"), _path);
  // An existing folder may have been made with wider rights.
  if (::chmod(folder.constData(), 0700) != 0) fileFailure(QStringLiteral("restricting"), _path);
}

QString ValueFileFolder::store(const QString &key, const QByteArray &data) const {
  ensureFolder();
  // Eight fresh random bytes give every store a new name, so the previous file of the key is never
  // overwritten.
  const QString name = prefixOf(key) + QString::fromLatin1(ValueCipher::randomBytes(8).toHex()) + kExtension;
  const QByteArray target = QFile::encodeName(_path + QLatin1Char('/') + name);
  const QByteArray temp = target + QFile::encodeName(kTempExtension);
  {
    // O_EXCL refuses to reuse a file that is already under the temporary name.
    Descriptor fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) fileFailure(QStringLiteral("creating"), name);
    try {
      writeAll(fd.get(), data, name);
      if (::fsync(fd.get()) != 0) fileFailure(QStringLiteral("flushing"), name);
      // Released first so the destructor does not close it again; close is checked because it can
      // report a failed write.
      if (::close(fd.release()) != 0) fileFailure(QStringLiteral("closing"), name);
    } catch (...) {
      ::unlink(temp.constData());
      throw;
    }
  }
  // On failure the reason is read before unlink can change errno.
  if (::rename(temp.constData(), target.constData()) != 0) {
    const QString why = systemError();
    ::unlink(temp.constData());
    throw KeychainException(QStringLiteral("renaming the value file %1 failed: %2").arg(name, why), why);
  }
  // The folder is flushed before the name is answered, so a name the caller records is already
  // durable.
  syncFolder(QFile::encodeName(_path));
  return name;
}

QByteArray ValueFileFolder::load(const QString &fileName) const {
  const QByteArray path = QFile::encodeName(_path + QLatin1Char('/') + fileName);
  // fstat on the opened descriptor checks the same file that is then read, not whatever the name
  // points to later.
  Descriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) fileFailure(QStringLiteral("opening"), fileName);
  if (!S_ISREG(st.st_mode))
    throw KeychainException(QStringLiteral("opening of the value file %1 failed: it is no regular file").arg(fileName));
  // One read into a buffer of the file's size: values reach tens of megabytes.
  QByteArray data = LargeBuffer::bytes(static_cast<qsizetype>(st.st_size));
  qsizetype got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + got, static_cast<size_t>(data.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileFailure(QStringLiteral("reading"), fileName);
    // The file ended early (it shrank since fstat); the buffer is cut to what was read.
    if (n == 0) break;
    got += n;
  }
  data.truncate(got);
  return data;
}

// Only a missing file or folder (ENOENT, ENOTDIR) or a non-regular entry counts as gone; errors
// such as EACCES answer false, so a passing failure is not taken for a loss.
bool ValueFileFolder::isGoneForGood(const QString &fileName) const {
  struct stat st {};
  if (::stat(QFile::encodeName(_path + QLatin1Char('/') + fileName).constData(), &st) == 0) return !S_ISREG(st.st_mode);
  // The file, or the folder, is not there; any other failure may pass.
  return errno == ENOENT || errno == ENOTDIR;
}

// Renames within the folder to a fresh name under key's prefix; ENOENT answers an empty name, and
// any other failure throws.
QString ValueFileFolder::adopt(const QString &fileName, const QString &key) const {
  const QString name = prefixOf(key) + QString::fromLatin1(ValueCipher::randomBytes(8).toHex()) + kExtension;
  const QByteArray from = QFile::encodeName(_path + QLatin1Char('/') + fileName);
  const QByteArray to = QFile::encodeName(_path + QLatin1Char('/') + name);
  if (::rename(from.constData(), to.constData()) != 0) {
    if (errno == ENOENT) return QString();
    fileFailure(QStringLiteral("renaming"), fileName);
  }
  syncFolder(QFile::encodeName(_path));
  return name;
}

// The key's prefix narrows removeMatching to that key's files.
void ValueFileFolder::removeFilesOf(const QString &key, const QStringList &keep) const { removeMatching(prefixOf(key), keep); }

// An empty prefix matches every name, so every key's files go.
void ValueFileFolder::removeAll() const { removeMatching(QString(), {}); }

// Only finished ".sealed" files count, not ".tmp" leftovers; a missing folder answers false, and
// any other opendir failure throws.
bool ValueFileFolder::holdsSealedFiles() const {
  const QRegularExpression sealed(QStringLiteral("\\A[0-9a-f]{64}-[0-9a-f]{16}\\.sealed\\z"));
  const QByteArray folder = QFile::encodeName(_path);
  DIR *dir = ::opendir(folder.constData());
  if (!dir) {
    if (errno == ENOENT) return false;
    fileFailure(QStringLiteral("listing"), _path);
  }
  bool found = false;
  // The "." and ".." entries never match the shape.
  while (const dirent *entry = ::readdir(dir)) {
    if (sealed.match(QFile::decodeName(entry->d_name)).hasMatch()) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Also removes ".tmp" leftovers; a missing folder removes nothing, and a file that vanished
// meanwhile (ENOENT) is not a failure.
void ValueFileFolder::removeMatching(const QString &prefix, const QStringList &keep) const {
  const QRegularExpression ours(QStringLiteral("\\A[0-9a-f]{64}-[0-9a-f]{16}\\.sealed(\\.tmp)?\\z"));
  QDir dir(_path);
  if (!dir.exists()) return;
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString &name : names) {
    if (keep.contains(name) || !name.startsWith(prefix) || !ours.match(name).hasMatch()) continue;
    const QByteArray path = QFile::encodeName(_path + QLatin1Char('/') + name);
    if (::unlink(path.constData()) != 0 && errno != ENOENT) fileFailure(QStringLiteral("removing"), name);
  }
}

} // namespace orvel
