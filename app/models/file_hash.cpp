/*
 * Computes a file's SHA-256 as lower-case hex, reading it in blocks of kBlockSize. The async form
 * runs the same work through QtConcurrent::run and resumes the coroutine with the result.
 */
#include "models/file_hash.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace orvel {

std::optional<QString> FileHash::sha256Hex(const QString &path) {
  if (path.isEmpty()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray buffer(kBlockSize, Qt::Uninitialized);
  for (;;) {
    const qint64 read = file.read(buffer.data(), kBlockSize);
    if (read < 0) return std::nullopt; // QFile closes itself on destruction
    hash.addData(QByteArrayView(buffer.constData(), read));
    // A short read is taken as the end of the file. An empty file hashes no data at all.
    if (read < kBlockSize) break;
  }
  return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<std::optional<QString>> FileHash::sha256HexAsync(QString path) {
  // The lambda takes its own copy of path, since the work runs on another thread.
  co_return co_await QtConcurrent::run([path]() { return sha256Hex(path); });
}

} // namespace orvel
