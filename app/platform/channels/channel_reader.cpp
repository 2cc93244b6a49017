/*
 * Reads little-endian fixed-width numbers, LEB128 sizes and byte runs from a buffer held by
 * reference, which must outlive the reader. A fixed-width read or byte run fails without moving
 * the position when too few bytes remain, and fail() keeps only the first message, so error()
 * names where decoding first went wrong.
 */
#include "platform/channels/channel_reader.h"

#include <QtEndian>

#include <cstring>

namespace orvel {

bool ChannelReader::fail(const QString &why) {
  // The offset is the position at the failure, as in "truncated input: 8 bytes needed, 3 left at
  // byte 5".
  if (_error.isEmpty()) _error = QStringLiteral("%1 at byte %2").arg(why).arg(_pos);
  return false;
}

bool ChannelReader::readRaw(void *out, qsizetype count) {
  if (count > remaining()) return fail(QStringLiteral("truncated input: %1 bytes needed, %2 left").arg(count).arg(remaining()));
  std::memcpy(out, _bytes.constData() + _pos, static_cast<size_t>(count));
  _pos += count;
  return true;
}

bool ChannelReader::readByte(quint8 &out) { return readRaw(&out, 1); }

bool ChannelReader::readInt32(qint32 &out) {
  quint32 raw = 0;
  if (!readRaw(&raw, sizeof raw)) return false;
  // Byte order is converted on the unsigned value, then cast, so a negative number keeps its
  // two's-complement bits.
  out = static_cast<qint32>(qFromLittleEndian(raw));
  return true;
}

bool ChannelReader::readInt64(qint64 &out) {
  quint64 raw = 0;
  if (!readRaw(&raw, sizeof raw)) return false;
  out = static_cast<qint64>(qFromLittleEndian(raw));
  return true;
}

bool ChannelReader::readFloat64(double &out) {
  quint64 raw = 0;
  if (!readRaw(&raw, sizeof raw)) return false;
  raw = qFromLittleEndian(raw);
  // memcpy moves the bits into the double without breaking aliasing rules.
  std::memcpy(&out, &raw, sizeof out);
  return true;
}

bool ChannelReader::readSize(qsizetype &out) {
  quint64 value = 0;
  // Seven bits per byte, lowest group first: bytes 0x96 0x01 give 0x16 | 1 << 7 = 150.
  for (int i = 0; i < 5; ++i) {
    quint8 byte = 0;
    if (!readByte(byte)) return false;
    value |= quint64(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      // Values above 0x7fffffff are refused, so a length fits a 32-bit signed size.
      if (value > 0x7fffffffu) return fail(QStringLiteral("length %1 is too large").arg(value));
      out = static_cast<qsizetype>(value);
      return true;
    }
  }
  // Five bytes all with the continuation bit set end here.
  return fail(QStringLiteral("length runs over 5 bytes"));
}

bool ChannelReader::readBytes(qsizetype count, QByteArray &out) {
  if (count > remaining()) return fail(QStringLiteral("truncated input: %1 bytes needed, %2 left").arg(count).arg(remaining()));
  // A copy of its own, so nothing is shared with the sender's buffer.
  out = QByteArray(_bytes.constData() + _pos, count);
  _pos += count;
  return true;
}

} // namespace orvel
