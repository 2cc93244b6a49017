#pragma once
// Sends a picked image with its question at once, through the application
// state.
#include "views/attachments/attachment_sender.h"

namespace orvel {

class AppState;

class AppStateAttachmentSender final : public AttachmentSender {
public:
  explicit AppStateAttachmentSender(AppState &state) : _state(state) {}
  QCoro::Task<void> ensureActiveConversation() override;
  QCoro::Task<void> sendMessage(QString text, MessageAttachment attachment) override;

private:
  AppState &_state;
};

} // namespace orvel
