/*
 * Encodes integers and doubles as little-endian bytes and sizes as groups of seven bits, appending
 * everything to one growing buffer.
 */
#include "platform/channels/channel_writer.h"

#include <QtEndian>

#include <cstring>

namespace orvel {

void ChannelWriter::writeInt32(qint32 value) {
  const quint32 raw = qToLittleEndian(static_cast<quint32>(value));
  _bytes.append(reinterpret_cast<const char *>(&raw), sizeof raw);
}

void ChannelWriter::writeInt64(qint64 value) {
  const quint64 raw = qToLittleEndian(static_cast<quint64>(value));
  _bytes.append(reinterpret_cast<const char *>(&raw), sizeof raw);
}

void ChannelWriter::writeFloat64(double value) {
  quint64 raw = 0;
  std::memcpy(&raw, &value, sizeof raw);
  raw = qToLittleEndian(raw);
  _bytes.append(reinterpret_cast<const char *>(&raw), sizeof raw);
}

void ChannelWriter::writeSize(qsizetype size) {
  auto value = static_cast<quint64>(size);
  // A do-while, so a size of 0 still writes the one byte 0x00; 300 writes 0xAC 0x02.
  do {
    quint8 byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    writeByte(byte);
  } while (value != 0);
}

} // namespace orvel
