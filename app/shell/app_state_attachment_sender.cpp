/*
 * Forwards the attachment sender's two calls to the application state, awaiting each so the caller
 * resumes only when the state's call finishes.
 */
#include "shell/app_state_attachment_sender.h"

#include "providers/app_state.h"

namespace orvel {

QCoro::Task<void> AppStateAttachmentSender::ensureActiveConversation() { co_await _state.ensureActiveConversation(); }

QCoro::Task<void> AppStateAttachmentSender::sendMessage(QString text, MessageAttachment attachment) {
  co_await _state.sendMessage(std::move(text), std::move(attachment));
}

} // namespace orvel
