#pragma once
// Appends channel bytes in the layout ChannelReader reads.
#include <QByteArray>

namespace orvel {

class ChannelWriter {
public:
  void writeByte(quint8 value) { _bytes.append(static_cast<char>(value)); }
  void writeInt32(qint32 value);
  void writeInt64(qint64 value);
  void writeFloat64(double value);
  void writeSize(qsizetype size);
  void writeBytes(const QByteArray &bytes) { _bytes.append(bytes); }

  const QByteArray &bytes() const { return _bytes; }

private:
  QByteArray _bytes;
};

} // namespace orvel
