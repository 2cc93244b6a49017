/*
 * Builds the method envelopes from StandardMessageCodec values. A call is two plain values back to
 * back with no envelope byte. A reply begins with an envelope byte, except "not implemented",
 * which is the empty byte array. The response functions never report failure to their caller; they
 * turn encode and decode problems into error answers.
 */
#include "platform/channels/standard_method_codec.h"

#include "platform/channels/channel_reader.h"
#include "platform/channels/channel_writer.h"
#include "platform/channels/standard_message_codec.h"

namespace orvel {

namespace {

constexpr quint8 kSuccessEnvelope = 0x00;
constexpr quint8 kErrorEnvelope = 0x01;

// Code and message are written as 's'-tagged strings, so readString on the other side can require
// strings. The chain stops at the first value that fails.
bool writeError(ChannelWriter &writer, const MethodResponse &response, QString &error) {
  writer.writeByte(kErrorEnvelope);
  return StandardMessageCodec::writeValue(writer, response.errorCode, error) &&
         StandardMessageCodec::writeValue(writer, response.errorMessage, error) &&
         StandardMessageCodec::writeValue(writer, response.errorDetails, error);
}

// Reads any value, then requires a QString. For example, an int32 error code gives "error code is
// not a string", where what names the field.
bool readString(ChannelReader &reader, QString &out, const char *what, QString &error) {
  MethodValue value;
  if (!StandardMessageCodec::readValue(reader, value, error)) return false;
  const auto *text = value.get<QString>();
  if (!text) {
    error = QStringLiteral("%1 is not a string").arg(QLatin1String(what));
    return false;
  }
  out = *text;
  return true;
}

QString trailingError(const ChannelReader &reader) {
  return QStringLiteral("%1 trailing bytes after the envelope").arg(reader.remaining());
}

} // namespace

// The method name goes first as a string value, then the arguments, which are null when none are
// given.
CodecResult<QByteArray> StandardMethodCodec::encodeMethodCall(const MethodCall &call) {
  ChannelWriter writer;
  QString error;
  if (!StandardMessageCodec::writeValue(writer, call.method, error) ||
      !StandardMessageCodec::writeValue(writer, call.arguments, error))
    return CodecResult<QByteArray>::failed(error);
  return CodecResult<QByteArray>::ok(writer.bytes());
}

CodecResult<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray &bytes) {
  ChannelReader reader(bytes);
  MethodCall call;
  QString error;
  // The name must be a string, but the arguments may be any value.
  if (!readString(reader, call.method, "method name", error) || !StandardMessageCodec::readValue(reader, call.arguments, error))
    return CodecResult<MethodCall>::failed(error);
  if (!reader.atEnd()) return CodecResult<MethodCall>::failed(trailingError(reader));
  return CodecResult<MethodCall>::ok(std::move(call));
}

QByteArray StandardMethodCodec::encodeResponse(const MethodResponse &response) {
  ChannelWriter writer;
  QString error;
  switch (response.kind) {
  // No bytes at all; decodeResponse turns an empty reply back into notImplemented.
  case MethodResponse::Kind::NotImplemented: return {};
  case MethodResponse::Kind::Success:
    writer.writeByte(kSuccessEnvelope);
    if (StandardMessageCodec::writeValue(writer, response.value, error)) return writer.bytes();
    break;
  case MethodResponse::Kind::Error:
    if (writeError(writer, response, error)) return writer.bytes();
    break;
  }
  // A fresh writer is needed because the first one already holds a partial envelope. Its outcome
  // is not checked: code and message are strings and details is null.
  ChannelWriter fallback;
  QString ignored;
  // Example: a success value of 65 nested lists fails with "containers nest deeper than 64
  // levels". That text goes out as the message of a kUnencodableValue error envelope.
  writeError(fallback, MethodResponse::error(kUnencodableValue, error), ignored);
  return fallback.bytes();
}

MethodResponse StandardMethodCodec::decodeResponse(const QByteArray &bytes) {
  if (bytes.isEmpty()) return MethodResponse::notImplemented();
  ChannelReader reader(bytes);
  quint8 envelope = 0;
  // The result is not checked because the bytes are non-empty here, so one byte is always there to
  // read.
  reader.readByte(envelope);
  QString error;
  MethodResponse response;
  if (envelope == kSuccessEnvelope) {
    MethodValue value;
    // If the value fails to read, error is set and response stays default; the check below
    // replaces it.
    if (StandardMessageCodec::readValue(reader, value, error)) response = MethodResponse::success(std::move(value));
  } else if (envelope == kErrorEnvelope) {
    QString code;
    QString message;
    MethodValue details;
    if (readString(reader, code, "error code", error) && readString(reader, message, "error message", error) &&
        StandardMessageCodec::readValue(reader, details, error))
      response = MethodResponse::error(std::move(code), std::move(message), std::move(details));
  } else {
    // For example, a first byte of 0x02 gives "unknown reply envelope 0x02".
    error = QStringLiteral("unknown reply envelope 0x%1").arg(envelope, 2, 16, QLatin1Char('0'));
  }
  // Trailing bytes are checked only when nothing else failed, so the first error's text wins.
  // Example: bytes 00 'N' 'N' read a null success, then report "1 trailing bytes after the
  // envelope".
  if (error.isEmpty() && !reader.atEnd()) error = trailingError(reader);
  // Any failure, an unknown envelope included, becomes a kMalformedReply error with null details.
  if (!error.isEmpty()) return MethodResponse::error(kMalformedReply, error);
  return response;
}

} // namespace orvel
