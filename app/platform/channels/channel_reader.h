#pragma once
// Bounds-checked reading of channel bytes. Every read checks the bytes that
// remain; the first failure is kept, with its offset, as the error.
#include <QByteArray>
#include <QString>

namespace orvel {

class ChannelReader {
public:
  explicit ChannelReader(const QByteArray &bytes) : _bytes(bytes) {}

  bool atEnd() const { return _pos >= _bytes.size(); }
  qsizetype position() const { return _pos; }
  qsizetype remaining() const { return _bytes.size() - _pos; }

  bool readByte(quint8 &out);
  bool readInt32(qint32 &out);
  bool readInt64(qint64 &out);
  bool readFloat64(double &out);
  // An unsigned LEB128 length or count, at most 0x7fffffff.
  bool readSize(qsizetype &out);
  bool readBytes(qsizetype count, QByteArray &out);

  // Records the first failure; always returns false.
  bool fail(const QString &why);
  const QString &error() const { return _error; }

private:
  bool readRaw(void *out, qsizetype count);

  const QByteArray &_bytes;
  qsizetype _pos = 0;
  QString _error;
};

} // namespace orvel
