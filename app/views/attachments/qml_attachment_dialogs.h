#pragma once
// The attachment dialogs of the app: the page (AttachmentDialogs.qml) opens
// its FileDialog and "Add a message" dialog on the two requests and answers
// through the invokables below; the controller awaits the answer. It is the
// app's image picker too: the same page opens an image-only file dialog.
// Both file dialogs open in the folder of the last file chosen (while it
// exists), else in the user's home.
#include "services/attachments/image_file_picker.h"
#include "views/attachments/attachment_dialogs.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class QmlAttachmentDialogs : public QObject, public AttachmentDialogs, public ImageFilePicker {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen")
  Q_PROPERTY(QUrl startFolder READ startFolder NOTIFY startFolderChanged)
  Q_PROPERTY(QStringList fileNameFilters READ fileNameFilters CONSTANT)
  Q_PROPERTY(QStringList imageNameFilters READ imageNameFilters CONSTANT)

public:
  explicit QmlAttachmentDialogs(QObject *parent = nullptr);

  QCoro::Task<std::optional<QString>> openFile() override;
  QCoro::Task<std::optional<QString>> askMessage() override;
  // The bounds are applied after picking, by the image service.
  QCoro::Task<std::optional<QString>> pickImage(ImagePickOptions options) override;

  QUrl startFolder() const;
  // The file dialog's filter: the six extensions of attaching, in lower and
  // upper case (the dialog's list compares them case-sensitively).
  static QStringList fileNameFilters();
  // Pictures that can be sent: PNG, JPEG, WebP and GIF, and the other kinds
  // this build's codec decodes (re-encoded before they are sent).
  static QStringList imageNameFilters();

  Q_INVOKABLE void chooseFile(const QUrl &file);
  Q_INVOKABLE void dismissFile();
  Q_INVOKABLE void answerMessage(const QString &text);
  Q_INVOKABLE void dismissMessage();

signals:
  void fileRequested();
  // Answered through chooseFile / dismissFile, like fileRequested.
  void imageRequested();
  void messageRequested();
  void fileAnswered();
  void messageAnswered();
  void startFolderChanged();

private:
  // One answer per request: a second one (a dialog that closes after its
  // answer) would reach the awaiting signal after it has gone.
  bool _fileAsked = false;
  bool _messageAsked = false;
  QString _lastFolder;
  std::optional<QString> _file;
  std::optional<QString> _message;
};

} // namespace orvel
