#pragma once
// How a picked image with a question is sent at once: the application
// state's ensureActiveConversation and sendMessage, given by the home screen.
#include "models/message_attachment.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace orvel {

class AttachmentSender {
public:
  virtual ~AttachmentSender() = default;
  virtual QCoro::Task<void> ensureActiveConversation() = 0;
  virtual QCoro::Task<void> sendMessage(QString text, MessageAttachment attachment) = 0;
};

} // namespace orvel
