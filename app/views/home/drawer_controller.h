#pragma once
// The drawer's actions on conversations: open one, pin or unpin it, delete
// it after confirmation, each reported in the window's notice bar.
#include "views/home/conversation_sections_model.h"
#include "views/home/conversation_source.h"
#include "views/home/notice_bar_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class DrawerController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen's model")

public:
  DrawerController(ConversationSource &source, ConversationSectionsModel &sections, NoticeBarModel &notices,
                   QObject *parent = nullptr);

  Q_INVOKABLE void open(const QString &conversationId);
  Q_INVOKABLE void togglePin(const QString &conversationId);
  Q_INVOKABLE void remove(const QString &conversationId);
  Q_INVOKABLE bool isPinned(const QString &conversationId) const;
  Q_INVOKABLE QString deleteQuestion(const QString &conversationId) const;

signals:
  // The conversation is open: the drawer closes.
  void opened();

private:
  QCoro::Task<void> _open(Conversation conversation);
  QCoro::Task<void> _togglePin(Conversation conversation);
  QCoro::Task<void> _remove(Conversation conversation);

  ConversationSource &_source;
  ConversationSectionsModel &_sections;
  NoticeBarModel &_notices;
};

} // namespace orvel
