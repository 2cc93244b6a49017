#pragma once
// Our binary form of a MethodValue. Each value is one tag byte and its
// payload; integers and floats are fixed-width little-endian, lengths and
// counts are unsigned LEB128 (at most 5 bytes):
//   'N' null   'T' true   'F' false   'i' int32   'l' int64   'd' float64
//   's' string (length, UTF-8)   'b' bytes (length, bytes)
//   'L' list (count, values)     'M' map (count, key value pairs)
// Decoding never trusts a length or count beyond the bytes that remain, and
// containers nest at most kMaxDepth deep, so hostile input only yields an
// error.
#include "platform/channels/codec_result.h"
#include "platform/channels/method_value.h"

#include <QByteArray>

namespace orvel {

class ChannelReader;
class ChannelWriter;

class StandardMessageCodec {
public:
  static constexpr int kMaxDepth = 64;

  static CodecResult<QByteArray> encode(const MethodValue &value);
  // The bytes must hold exactly one value.
  static CodecResult<MethodValue> decode(const QByteArray &bytes);

  // Building blocks of the method envelopes.
  static bool writeValue(ChannelWriter &writer, const MethodValue &value, QString &error);
  static bool readValue(ChannelReader &reader, MethodValue &value, QString &error);
};

} // namespace orvel
