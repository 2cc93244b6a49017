#pragma once
// A named channel of method calls over a BinaryMessenger, encoded with
// StandardMethodCodec. The messenger must outlive the channel. Results of
// invokeMethod arrive from the event loop even when the channel object is
// gone by then; incoming calls reach the handler only while the channel
// that installed it lives.
#include "platform/channels/binary_messenger.h"
#include "platform/channels/method_call.h"
#include "platform/channels/method_response.h"
#include "platform/channels/method_result.h"

#include <functional>
#include <memory>

namespace orvel {

class MethodChannel {
public:
  using ResultCallback = std::function<void(const MethodResponse &response)>;
  using CallHandler = std::function<void(const MethodCall &call, MethodResult result)>;

  MethodChannel(BinaryMessenger &messenger, QString name);
  ~MethodChannel();
  MethodChannel(const MethodChannel &) = delete;
  MethodChannel &operator=(const MethodChannel &) = delete;

  const QString &name() const { return _name; }

  // onResult (may be empty) gets the answer; arguments the codec cannot
  // carry give an error answer without sending anything.
  void invokeMethod(const QString &method, const MethodValue &arguments = {}, ResultCallback onResult = {});
  // An empty handler removes it: calls are then answered "not implemented".
  void setMethodCallHandler(CallHandler handler);

private:
  BinaryMessenger &_messenger;
  QString _name;
  std::shared_ptr<CallHandler> _handler;
};

} // namespace orvel
