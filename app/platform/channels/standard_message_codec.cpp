/*
 * Encodes and decodes one MethodValue in the tagged binary form, recursively. write walks the
 * value and emits a tag byte, then its payload. read mirrors it through a ChannelReader, whose
 * fail stores the message that readValue returns through error(). Both walkers count container
 * depth from 0 and refuse a container at kMaxDepth. encode and decode wrap the walkers, and decode
 * also requires that no bytes are left over.
 */
#include "platform/channels/standard_message_codec.h"

#include "platform/channels/channel_reader.h"
#include "platform/channels/channel_writer.h"

#include <QStringDecoder>

#include <algorithm>

namespace orvel {

namespace {

enum Tag : quint8 {
  kNull = 'N',
  kTrue = 'T',
  kFalse = 'F',
  kInt32 = 'i',
  kInt64 = 'l',
  kFloat64 = 'd',
  kString = 's',
  kBytes = 'b',
  kList = 'L',
  kMap = 'M',
};

// The largest length or count written, the int32 maximum. Anything larger fails the encode instead
// of being cut short.
constexpr qsizetype kMaxSize = 0x7fffffff;
// Counts come from the peer: reserve no more than this up front.
constexpr qsizetype kMaxReserve = 1024;

// On false, error holds the reason and the caller's tag byte is already in the writer. encode and
// the method envelopes discard that writer.
bool writeSized(ChannelWriter &writer, const QByteArray &bytes, QString &error) {
  if (bytes.size() > kMaxSize) {
    error = QStringLiteral("value of %1 bytes is too large to encode").arg(bytes.size());
    return false;
  }
  writer.writeSize(bytes.size());
  writer.writeBytes(bytes);
  return true;
}

bool writeCount(ChannelWriter &writer, size_t count, QString &error) {
  if (count > size_t(kMaxSize)) {
    error = QStringLiteral("container of %1 entries is too large to encode").arg(count);
    return false;
  }
  writer.writeSize(static_cast<qsizetype>(count));
  return true;
}

// Scalars return straight from the switch. Only List and Map fall through to the depth check, so a
// scalar at depth 64 is fine but a container there fails. Example: 64 nested lists occupy depths 0
// to 63 and encode; a 65th list inside them fails.
bool write(ChannelWriter &writer, const MethodValue &value, int depth, QString &error) {
  switch (value.type()) {
  case MethodValueType::Null: writer.writeByte(kNull); return true;
  case MethodValueType::Bool: writer.writeByte(*value.get<bool>() ? kTrue : kFalse); return true;
  case MethodValueType::Int32:
    writer.writeByte(kInt32);
    writer.writeInt32(*value.get<qint32>());
    return true;
  case MethodValueType::Int64:
    writer.writeByte(kInt64);
    writer.writeInt64(*value.get<qint64>());
    return true;
  case MethodValueType::Float64:
    writer.writeByte(kFloat64);
    writer.writeFloat64(*value.get<double>());
    return true;
  // The length written is the UTF-8 byte count, not the QString length. For example, "é" is one
  // QChar but two bytes.
  case MethodValueType::String: writer.writeByte(kString); return writeSized(writer, value.get<QString>()->toUtf8(), error);
  case MethodValueType::Bytes: writer.writeByte(kBytes); return writeSized(writer, *value.get<QByteArray>(), error);
  case MethodValueType::List:
  case MethodValueType::Map: break;
  }
  if (depth >= StandardMessageCodec::kMaxDepth) {
    error = QStringLiteral("containers nest deeper than %1 levels").arg(StandardMessageCodec::kMaxDepth);
    return false;
  }
  if (const auto *list = value.get<MethodList>()) {
    writer.writeByte(kList);
    if (!writeCount(writer, list->size(), error)) return false;
    for (const auto &item : *list) {
      if (!write(writer, item, depth + 1, error)) return false;
    }
    return true;
  }
  // The switch lets only List and Map reach this point, and List returned above, so the value
  // holds a map.
  const auto &map = *value.get<MethodMap>();
  writer.writeByte(kMap);
  if (!writeCount(writer, map.size(), error)) return false;
  for (const auto &[key, item] : map) {
    // Keys and values each sit one level below the map. The first entry that fails stops the walk,
    // with error already set.
    if (!write(writer, key, depth + 1, error) || !write(writer, item, depth + 1, error)) return false;
  }
  return true;
}

bool readUtf8(ChannelReader &reader, QString &out) {
  qsizetype size = 0;
  QByteArray bytes;
  if (!reader.readSize(size) || !reader.readBytes(size, bytes)) return false;
  // Strict: malformed UTF-8 is an error, and a leading BOM is text like any other.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  // An error flagged by the decoder becomes a reader failure, so the caller sees "string is not
  // valid UTF-8" and not replacement characters.
  out = decoder(bytes);
  if (decoder.hasError()) return reader.fail(QStringLiteral("string is not valid UTF-8"));
  return true;
}

// Decodes one value at the reader's position. out is assigned only on success, so on false it
// keeps its old value and the reader carries the error.
bool read(ChannelReader &reader, MethodValue &out, int depth) {
  quint8 tag = 0;
  if (!reader.readByte(tag)) return false;
  switch (tag) {
  case kNull: out = MethodValue(); return true;
  case kTrue:
  case kFalse: out = MethodValue(tag == kTrue); return true;
  case kInt32: {
    qint32 v = 0;
    if (!reader.readInt32(v)) return false;
    out = MethodValue(v);
    return true;
  }
  case kInt64: {
    qint64 v = 0;
    if (!reader.readInt64(v)) return false;
    out = MethodValue(v);
    return true;
  }
  case kFloat64: {
    double v = 0;
    if (!reader.readFloat64(v)) return false;
    out = MethodValue(v);
    return true;
  }
  case kString: {
    QString text;
    if (!readUtf8(reader, text)) return false;
    out = MethodValue(text);
    return true;
  }
  case kBytes: {
    qsizetype size = 0;
    QByteArray bytes;
    if (!reader.readSize(size) || !reader.readBytes(size, bytes)) return false;
    out = MethodValue(bytes);
    return true;
  }
  case kList:
  case kMap: break;
  // The tag is shown as two hex digits; for example, byte 7 gives "unknown type tag 0x07".
  default: return reader.fail(QStringLiteral("unknown type tag 0x%1").arg(tag, 2, 16, QLatin1Char('0')));
  }
  // Depth is checked before the count is read, so a container that is too deep fails without
  // consuming its count.
  if (depth >= StandardMessageCodec::kMaxDepth)
    return reader.fail(QStringLiteral("containers nest deeper than %1 levels").arg(StandardMessageCodec::kMaxDepth));
  qsizetype count = 0;
  if (!reader.readSize(count)) return false;
  // Each value takes at least one byte: a count beyond that is a lie.
  const qsizetype minBytes = tag == kList ? count : count * 2;
  if (minBytes > reader.remaining())
    return reader.fail(QStringLiteral("count %1 exceeds the %2 bytes left").arg(count).arg(reader.remaining()));
  if (tag == kList) {
    MethodList list;
    // Reserve is capped at 1024, so a huge count that passes the byte check grows the vector only
    // as elements actually decode.
    list.reserve(std::min(count, kMaxReserve));
    for (qsizetype i = 0; i < count; ++i) {
      list.emplace_back();
      // Each element is decoded in place at the back. On failure the partial list is dropped with
      // out untouched.
      if (!read(reader, list.back(), depth + 1)) return false;
    }
    out = MethodValue(std::move(list));
    return true;
  }
  MethodMap map;
  map.reserve(std::min(count, kMaxReserve));
  for (qsizetype i = 0; i < count; ++i) {
    map.emplace_back();
    // The key is read first; if it fails, the value is not read.
    if (!read(reader, map.back().first, depth + 1) || !read(reader, map.back().second, depth + 1)) return false;
  }
  out = MethodValue(std::move(map));
  return true;
}

} // namespace

bool StandardMessageCodec::writeValue(ChannelWriter &writer, const MethodValue &value, QString &error) {
  // Nesting starts at depth 0, so the top-level container counts as the first level.
  return write(writer, value, 0, error);
}

bool StandardMessageCodec::readValue(ChannelReader &reader, MethodValue &value, QString &error) {
  // On failure the reader's message is copied into error. How far the reader advanced before
  // failing is not undone.
  if (read(reader, value, 0)) return true;
  error = reader.error();
  return false;
}

CodecResult<QByteArray> StandardMessageCodec::encode(const MethodValue &value) {
  ChannelWriter writer;
  QString error;
  if (!writeValue(writer, value, error)) return CodecResult<QByteArray>::failed(error);
  return CodecResult<QByteArray>::ok(writer.bytes());
}

CodecResult<MethodValue> StandardMessageCodec::decode(const QByteArray &bytes) {
  ChannelReader reader(bytes);
  MethodValue value;
  QString error;
  if (!readValue(reader, value, error)) return CodecResult<MethodValue>::failed(error);
  // Example: bytes 'N','N' decode one null, then fail with "1 trailing bytes after the value".
  if (!reader.atEnd())
    return CodecResult<MethodValue>::failed(QStringLiteral("%1 trailing bytes after the value").arg(reader.remaining()));
  return CodecResult<MethodValue>::ok(std::move(value));
}

} // namespace orvel
