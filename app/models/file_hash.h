#pragma once
// SHA-256 of a file's content, read in 64 KiB blocks through one buffer.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvel {

class FileHash {
public:
  static constexpr qint64 kBlockSize = 65536;

  // 64 lower-case hex digits, or none when the file is missing or cannot
  // be opened or read. Never throws. Blocks the caller.
  static std::optional<QString> sha256Hex(const QString &path);

  // The same on a worker thread; resumes the caller on the event loop. The
  // worker touches nothing but the file and its own buffer.
  static QCoro::Task<std::optional<QString>> sha256HexAsync(QString path);
};

} // namespace orvel
