#include "views/attachments/qml_attachment_dialogs.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace orvel {

QmlAttachmentDialogs::QmlAttachmentDialogs(QObject *parent) : QObject(parent) {}

QCoro::Task<std::optional<QString>> QmlAttachmentDialogs::openFile() {
  QPointer<QmlAttachmentDialogs> self(this);
  _file.reset();
  emit fileRequested();
  co_await qCoro(this, &QmlAttachmentDialogs::fileAnswered);
  if (!self) co_return std::nullopt;
  const std::optional<QString> file = self->_file;
  co_return file;
}

QCoro::Task<std::optional<QString>> QmlAttachmentDialogs::pickImage(ImagePickOptions) {
  QPointer<QmlAttachmentDialogs> self(this);
  _file.reset();
  emit imageRequested();
  co_await qCoro(this, &QmlAttachmentDialogs::fileAnswered);
  if (!self) co_return std::nullopt;
  const std::optional<QString> file = self->_file;
  co_return file;
}

QCoro::Task<std::optional<QString>> QmlAttachmentDialogs::askMessage() {
  QPointer<QmlAttachmentDialogs> self(this);
  _message.reset();
  emit messageRequested();
  co_await qCoro(this, &QmlAttachmentDialogs::messageAnswered);
  if (!self) co_return std::nullopt;
  const std::optional<QString> message = self->_message;
  co_return message;
}

void QmlAttachmentDialogs::chooseFile(const QUrl &file) {
  _file = file.isLocalFile() ? file.toLocalFile() : QString();
  emit fileAnswered();
}

void QmlAttachmentDialogs::dismissFile() {
  _file.reset();
  emit fileAnswered();
}

void QmlAttachmentDialogs::answerMessage(const QString &text) {
  _message = text;
  emit messageAnswered();
}

void QmlAttachmentDialogs::dismissMessage() {
  _message.reset();
  emit messageAnswered();
}

} // namespace orvel
