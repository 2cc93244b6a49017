/*
 * Bridges awaiting coroutines to the page's QML dialogs. Each request clears the old answer, sets
 * its asked flag, emits a signal for the page and awaits the matching answered signal. The
 * invokables store an answer only while the flag is set and clear it, so a second answer to one
 * request is dropped. File and image requests share _file, _fileAsked and fileAnswered, so they
 * share one answer slot.
 */
#include "views/attachments/qml_attachment_dialogs.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>

#include <utility>

namespace orvel {

QmlAttachmentDialogs::QmlAttachmentDialogs(QObject *parent) : QObject(parent) {}

QCoro::Task<std::optional<QString>> QmlAttachmentDialogs::openFile() {
  QPointer<QmlAttachmentDialogs> self(this);
  _file.reset();
  _fileAsked = true;
  emit fileRequested();
  co_await qCoro(this, &QmlAttachmentDialogs::fileAnswered);
  // If the object was deleted while waiting, the result is none instead of a read of a freed
  // member.
  if (!self) co_return std::nullopt;
  const std::optional<QString> file = self->_file;
  co_return file;
}

QCoro::Task<std::optional<QString>> QmlAttachmentDialogs::pickImage(ImagePickOptions) {
  QPointer<QmlAttachmentDialogs> self(this);
  _file.reset();
  _fileAsked = true;
  emit imageRequested();
  co_await qCoro(this, &QmlAttachmentDialogs::fileAnswered);
  if (!self) co_return std::nullopt;
  const std::optional<QString> file = self->_file;
  co_return file;
}

QCoro::Task<std::optional<QString>> QmlAttachmentDialogs::askMessage() {
  QPointer<QmlAttachmentDialogs> self(this);
  _message.reset();
  _messageAsked = true;
  emit messageRequested();
  co_await qCoro(this, &QmlAttachmentDialogs::messageAnswered);
  if (!self) co_return std::nullopt;
  const std::optional<QString> message = self->_message;
  co_return message;
}

namespace {

// For example, {"pdf", "txt"} gives "*.pdf *.txt *.PDF *.TXT".
QString globs(const QStringList &extensions) {
  QStringList lower;
  QStringList upper;
  for (const QString &e : extensions) {
    lower << QStringLiteral("*.") + e;
    upper << QStringLiteral("*.") + e.toUpper();
  }
  return (lower + upper).join(QLatin1Char(' '));
}

} // namespace

QUrl QmlAttachmentDialogs::startFolder() const {
  // A remembered folder that no longer exists falls back to the home folder.
  const QString folder = !_lastFolder.isEmpty() && QFileInfo(_lastFolder).isDir() ? _lastFolder : QDir::homePath();
  return QUrl::fromLocalFile(folder);
}

QStringList QmlAttachmentDialogs::fileNameFilters() {
  return {QStringLiteral("Documents (") +
          globs({QStringLiteral("pdf"), QStringLiteral("txt"), QStringLiteral("csv"), QStringLiteral("json"),
                 QStringLiteral("doc"), QStringLiteral("docx")}) +
          QLatin1Char(')')};
}

QStringList QmlAttachmentDialogs::imageNameFilters() {
  QStringList extensions{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
                         QStringLiteral("gif")};
  const QList<QByteArray> readable = QImageReader::supportedImageFormats();
  // WebP needs its plug-in; the others below only when the codec has them.
  if (!readable.contains("webp")) extensions.removeAll(QStringLiteral("webp"));
  for (const char *other : {"bmp", "heic", "heif"})
    if (readable.contains(other)) extensions << QString::fromLatin1(other);
  return {QStringLiteral("Images (") + globs(extensions) + QLatin1Char(')')};
}

void QmlAttachmentDialogs::chooseFile(const QUrl &file) {
  // std::exchange reads and clears the flag in one step, so only the first answer to a request
  // passes.
  if (!std::exchange(_fileAsked, false)) return;
  // A non-local URL gives an empty path, which the controller's file flow treats like a cancel.
  _file = file.isLocalFile() ? file.toLocalFile() : QString();
  if (!_file->isEmpty()) {
    const QString folder = QFileInfo(*_file).absolutePath();
    // The property notifies only when the folder really changes.
    if (folder != _lastFolder) {
      _lastFolder = folder;
      emit startFolderChanged();
    }
  }
  emit fileAnswered();
}

void QmlAttachmentDialogs::dismissFile() {
  if (!std::exchange(_fileAsked, false)) return;
  _file.reset();
  emit fileAnswered();
}

void QmlAttachmentDialogs::answerMessage(const QString &text) {
  if (!std::exchange(_messageAsked, false)) return;
  // An empty text is kept as "" (Skip), distinct from none (dismissed).
  _message = text;
  emit messageAnswered();
}

void QmlAttachmentDialogs::dismissMessage() {
  if (!std::exchange(_messageAsked, false)) return;
  _message.reset();
  emit messageAnswered();
}

} // namespace orvel
