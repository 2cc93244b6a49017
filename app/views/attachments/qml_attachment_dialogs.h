#pragma once
// The attachment dialogs of the app: the page (AttachmentDialogs.qml) opens
// its FileDialog and "Add a message" dialog on the two requests and answers
// through the invokables below; the controller awaits the answer.
#include "views/attachments/attachment_dialogs.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class QmlAttachmentDialogs : public QObject, public AttachmentDialogs {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen")

public:
  explicit QmlAttachmentDialogs(QObject *parent = nullptr);

  QCoro::Task<std::optional<QString>> openFile() override;
  QCoro::Task<std::optional<QString>> askMessage() override;

  Q_INVOKABLE void chooseFile(const QUrl &file);
  Q_INVOKABLE void dismissFile();
  Q_INVOKABLE void answerMessage(const QString &text);
  Q_INVOKABLE void dismissMessage();

signals:
  void fileRequested();
  void messageRequested();
  void fileAnswered();
  void messageAnswered();

private:
  std::optional<QString> _file;
  std::optional<QString> _message;
};

} // namespace orvel
