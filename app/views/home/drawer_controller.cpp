/*
 * Turns the drawer's requests, which name a conversation by id, into work on the conversation
 * source. Each action first looks the id up in the sections model and does nothing when the id is
 * unknown. Otherwise it starts a coroutine that awaits the source and then reports back through
 * the opened signal or the notice bar. The coroutines take the conversation by value, so their
 * copy lives in the coroutine frame across the await. They check a guarded pointer before touching
 * the controller again, because the controller may be destroyed while the source works.
 */
#include "views/home/drawer_controller.h"

#include <QPointer>

namespace orvel {

DrawerController::DrawerController(ConversationSource &source, ConversationSectionsModel &sections, NoticeBarModel &notices,
                                   QObject *parent)
    : QObject(parent), _source(source), _sections(sections), _notices(notices) {}

void DrawerController::open(const QString &conversationId) {
  // QCoro::connect starts the task with this controller as its context. The empty callback only
  // receives completion, so the caller never waits.
  if (auto c = _sections.conversation(conversationId)) QCoro::connect(_open(*c), this, [] {});
}

void DrawerController::togglePin(const QString &conversationId) {
  if (auto c = _sections.conversation(conversationId)) QCoro::connect(_togglePin(*c), this, [] {});
}

void DrawerController::remove(const QString &conversationId) {
  if (auto c = _sections.conversation(conversationId)) QCoro::connect(_remove(*c), this, [] {});
}

// An unknown id counts as not pinned.
bool DrawerController::isPinned(const QString &conversationId) const {
  const auto c = _sections.conversation(conversationId);
  return c && c->isPinned();
}

// An unknown id still yields the question, with an empty title between the quotes.
QString DrawerController::deleteQuestion(const QString &conversationId) const {
  const auto c = _sections.conversation(conversationId);
  return QStringLiteral("Are you sure you want to delete \"%1\"?\n\nThis action cannot be undone.")
      .arg(c ? c->title() : QString());
}

QCoro::Task<void> DrawerController::_open(Conversation conversation) {
  // QPointer clears itself if the controller is destroyed during the await, so the emit below is
  // skipped rather than made on a dead object.
  QPointer<DrawerController> self(this);
  co_await _source.switchToConversation(conversation);
  if (self) emit opened();
}

QCoro::Task<void> DrawerController::_togglePin(Conversation conversation) {
  QPointer<DrawerController> self(this);
  // The toggle makes a new record: the notice tells what it was before.
  const bool wasPinned = conversation.isPinned();
  co_await _source.togglePinConversation(conversation);
  if (self) _notices.show(wasPinned ? QStringLiteral("Conversation unpinned") : QStringLiteral("Conversation pinned"));
}

QCoro::Task<void> DrawerController::_remove(Conversation conversation) {
  QPointer<DrawerController> self(this);
  // The title is read before the await so the notice can name the conversation after it is
  // deleted.
  const QString title = conversation.title();
  co_await _source.deleteConversation(conversation);
  if (self) _notices.show(QStringLiteral("Deleted \"%1\"").arg(title), NoticeBarModel::Kind::success);
}

} // namespace orvel
