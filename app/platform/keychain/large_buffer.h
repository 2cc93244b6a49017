#pragma once
// Uninitialised buffers for values of many megabytes, backed by huge pages
// where the system offers them: first touches of 4 KiB pages cost more than
// the sealing and hashing of a 20 MB value on virtual machines.
#include <QByteArray>
#include <QString>

namespace orvel {

class LargeBuffer {
public:
  LargeBuffer() = delete;

  static QByteArray bytes(qsizetype size);
  static QString text(qsizetype size);
};

} // namespace orvel
