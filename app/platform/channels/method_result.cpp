/*
 * Implements the answer slot of a method call. Every copy of a MethodResult points at one shared
 * Slot, so all copies see the same answered flag. The first answer through any copy is encoded
 * with StandardMethodCodec::encodeResponse and passed to the messenger's reply callback.
 */
#include "platform/channels/method_result.h"
#include "platform/channels/channels_log.h"

#include "platform/channels/standard_method_codec.h"

#include <QtGlobal>

namespace orvel {

struct MethodResult::Slot {
  BinaryMessenger::ReplyCallback reply;
  bool answered = false;
};

MethodResult::MethodResult(BinaryMessenger::ReplyCallback reply) : _slot(std::make_shared<Slot>()) {
  _slot->reply = std::move(reply);
}

void MethodResult::success(const MethodValue &value) const { answer(MethodResponse::success(value)); }

void MethodResult::error(const QString &code, const QString &message, const MethodValue &details) const {
  answer(MethodResponse::error(code, message, details));
}

void MethodResult::notImplemented() const { answer(MethodResponse::notImplemented()); }

void MethodResult::answer(const MethodResponse &response) const {
  // The check comes before the flag is set, so a second success or error from any copy only logs a
  // warning and sends nothing.
  if (_slot->answered) {
    qCWarning(lcChannels, "MethodResult: a call was answered twice; the later answer is dropped");
    return;
  }
  // The flag is set even when reply is empty, so a slot without a callback still counts as
  // answered.
  _slot->answered = true;
  if (_slot->reply) _slot->reply(StandardMethodCodec::encodeResponse(response));
}

bool MethodResult::isAnswered() const { return _slot->answered; }

} // namespace orvel
