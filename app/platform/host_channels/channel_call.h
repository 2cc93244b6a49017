#pragma once
// A method call on a channel as a task that yields the answer, whatever its
// kind. The channel is shared so it lives until the answer has come.
#include "platform/channels/method_channel.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace orvel {

QCoro::Task<MethodResponse> callMethod(std::shared_ptr<MethodChannel> channel, QString method, MethodValue arguments = {});

} // namespace orvel
