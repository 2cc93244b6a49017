#pragma once
// Starting a new conversation from the + button or Ctrl/Cmd+N: an alert
// without a model, else a confirmation, then the outcome as a notice.
#include "views/home/conversation_source.h"
#include "views/home/notice_bar_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class NewConversationFlow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen's model")

public:
  NewConversationFlow(ConversationSource &source, NoticeBarModel &notices, QObject *parent = nullptr);

  // Asks for the alert or the confirmation.
  Q_INVOKABLE void start();
  // The user chose "Start New".
  Q_INVOKABLE void confirm();

signals:
  void noModelAlertRequested();
  void confirmationRequested();
  void finished();

private:
  QCoro::Task<void> _start();

  ConversationSource &_source;
  NoticeBarModel &_notices;
};

} // namespace orvel
