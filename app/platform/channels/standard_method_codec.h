#pragma once
// Method envelopes on top of StandardMessageCodec.
//   call:            string method, value arguments
//   success:         0x00, value
//   error:           0x01, string code, string message, value details
//   not implemented: no bytes at all
// A reply that does not decode reaches the caller as an error answer with
// code kMalformedReply; a call that does not decode is answered with
// kMalformedCall.
#include "platform/channels/codec_result.h"
#include "platform/channels/method_call.h"
#include "platform/channels/method_response.h"

#include <QByteArray>

namespace orvel {

class StandardMethodCodec {
public:
  static inline const QString kMalformedCall = QStringLiteral("malformed_call");
  static inline const QString kMalformedReply = QStringLiteral("malformed_reply");
  // A call or answer held a value the codec cannot carry (nested too deep).
  static inline const QString kUnencodableValue = QStringLiteral("unencodable_value");

  static CodecResult<QByteArray> encodeMethodCall(const MethodCall &call);
  static CodecResult<MethodCall> decodeMethodCall(const QByteArray &bytes);

  // Success and error envelopes; an answer that cannot be encoded becomes an
  // error envelope with kUnencodableValue, so a reply always goes out.
  static QByteArray encodeResponse(const MethodResponse &response);
  // Never fails: malformed bytes give an error answer.
  static MethodResponse decodeResponse(const QByteArray &bytes);
};

} // namespace orvel
