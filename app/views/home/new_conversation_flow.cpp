/*
 * Runs the new-conversation steps: start picks the alert or the confirmation, and confirm starts
 * the conversation without waiting, then shows the outcome as a notice.
 */
#include "views/home/new_conversation_flow.h"

#include <QPointer>

namespace orvel {

NewConversationFlow::NewConversationFlow(ConversationSource &source, NoticeBarModel &notices, QObject *parent)
    : QObject(parent), _source(source), _notices(notices) {}

void NewConversationFlow::start() {
  if (!_source.hasSelectedModel()) emit noModelAlertRequested();
  else emit confirmationRequested();
}

void NewConversationFlow::confirm() {
  QCoro::connect(_start(), this, [] {});
}

QCoro::Task<void> NewConversationFlow::_start() {
  QPointer<NewConversationFlow> self(this);
  const std::optional<QString> error = co_await _source.startNewConversation();
  // The flow may be destroyed while the source works; the guard then skips the notice and the
  // finished signal.
  if (!self) co_return;
  if (!error) _notices.show(QStringLiteral("New conversation started"), NoticeBarModel::Kind::success, std::chrono::seconds(2));
  else _notices.show(*error, NoticeBarModel::Kind::failure);
  emit finished();
}

} // namespace orvel
