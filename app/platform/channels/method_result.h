#pragma once
// The answer slot a method call handler receives. Copies share one slot: the
// first answer is sent, later ones are ignored, and a slot dropped without
// an answer reaches the caller as "not implemented".
#include "platform/channels/binary_messenger.h"
#include "platform/channels/method_response.h"

#include <memory>

namespace orvel {

class MethodResult {
public:
  explicit MethodResult(BinaryMessenger::ReplyCallback reply);

  void success(const MethodValue &value = {}) const;
  void error(const QString &code, const QString &message = {}, const MethodValue &details = {}) const;
  void notImplemented() const;
  void answer(const MethodResponse &response) const;

  bool isAnswered() const;

private:
  struct Slot;
  std::shared_ptr<Slot> _slot;
};

} // namespace orvel
