/*
 * Sends method calls over a named messenger channel and routes incoming calls to one handler,
 * encoding both with the standard method codec. The handler lives in a shared pointer that the
 * installed forwarder watches only weakly.
 */
#include "platform/channels/method_channel.h"

#include "platform/channels/queued_call.h"
#include "platform/channels/standard_method_codec.h"

namespace orvel {

MethodChannel::MethodChannel(BinaryMessenger &messenger, QString name) : _messenger(messenger), _name(std::move(name)) {}

MethodChannel::~MethodChannel() = default;

void MethodChannel::invokeMethod(const QString &method, const MethodValue &arguments, ResultCallback onResult) {
  const auto encoded = StandardMethodCodec::encodeMethodCall({method, arguments});
  if (!encoded.isOk()) {
    if (onResult) {
      // Queued so an encoding error reaches onResult from the event loop, as a real reply would,
      // never inside invokeMethod.
      queueCall(
          [onResult, error = encoded.error] { onResult(MethodResponse::error(StandardMethodCodec::kUnencodableValue, error)); });
    }
    return;
  }
  BinaryMessenger::ReplyCallback onReply;
  // Without onResult an empty callback is sent, and the reply is never decoded.
  if (onResult) onReply = [onResult](const QByteArray &reply) { onResult(StandardMethodCodec::decodeResponse(reply)); };
  _messenger.send(_name, *encoded.value, std::move(onReply));
}

void MethodChannel::setMethodCallHandler(CallHandler handler) {
  if (!handler) {
    // The installed forwarder then answers "not implemented"; leaving it in
    // place never removes a handler another channel object installed since.
    _handler.reset();
    return;
  }
  _handler = std::make_shared<CallHandler>(std::move(handler));
  // Weak, so destroying this channel object or resetting _handler leaves the forwarder answering
  // with an empty reply.
  std::weak_ptr<CallHandler> weak = _handler;
  _messenger.setMessageHandler(_name, [weak](const QByteArray &message, BinaryMessenger::ReplyCallback reply) {
    const auto handler = weak.lock();
    if (!handler) {
      reply({});
      return;
    }
    // MethodResult takes over the one-shot reply; a malformed call is answered with kMalformedCall
    // before the handler sees it.
    MethodResult result(std::move(reply));
    auto call = StandardMethodCodec::decodeMethodCall(message);
    if (!call.isOk()) {
      result.error(StandardMethodCodec::kMalformedCall, call.error);
      return;
    }
    (*handler)(*call.value, result);
  });
}

} // namespace orvel
