/*
 * Runs the two attachment flows the sheet starts. Each flow is a coroutine that copies the shared
 * services locally and guards this with a QPointer, so after every await it checks both that the
 * controller still exists and that it is mounted before emitting. The file flow refuses Word files
 * and oversize files by their size alone, then renders a PDF or extracts text. The image flow
 * picks, builds a secure record when there is a path, asks for a message and then either hands the
 * attachment back or sends it. Failures become notices and are not thrown to the caller.
 */
#include "views/attachments/attachment_controller.h"

#include "models/argument_error.h"
#include "services/attachments/file_text_extractor_service.h"
#include "utils/error_sanitizer.h"

#include <QFileInfo>
#include <QPointer>

namespace orvel {

namespace {
// The kinds passed to the notice signal.
const QString kWarning = QStringLiteral("warning");
const QString kError = QStringLiteral("error");
const QString kInfo = QStringLiteral("info");
} // namespace

AttachmentController::AttachmentController(std::shared_ptr<ImageVisionService> images, std::shared_ptr<AttachmentDialogs> dialogs,
                                           std::shared_ptr<AttachmentSender> sender, QObject *parent)
    : QObject(parent), _images(std::move(images)), _dialogs(std::move(dialogs)), _sender(std::move(sender)) {}

void AttachmentController::setCurrentService(std::optional<AIService> service) {
  _service = std::move(service);
  // The options property depends only on the service, so this signal makes QML re-read it.
  emit optionsChanged();
}

QVariantList AttachmentController::options() const {
  QVariantList list;
  for (const AttachmentOption &o : AttachmentBuilder::options(_service))
    list.append(QVariantMap{{QStringLiteral("id"), o.id},
                            {QStringLiteral("icon"), o.icon},
                            {QStringLiteral("title"), o.title},
                            {QStringLiteral("subtitle"), o.subtitle}});
  return list;
}

void AttachmentController::choose(const QString &id) {
  // The returned tasks are not awaited; each runs on its own and reports only through signals. An
  // unknown id does nothing.
  if (id == QLatin1String("file")) handleFileAttachment();
  else if (id == QLatin1String("image")) handleImageAttachment();
}

QCoro::Task<void> AttachmentController::handleFileAttachment() {
  // self tells after each await whether this still exists; the copied dialogs pointer stays alive
  // even if it does not.
  QPointer<AttachmentController> self(this);
  const std::shared_ptr<AttachmentDialogs> dialogs = _dialogs;
  std::optional<QString> chosen;
  try {
    chosen = co_await dialogs->openFile();
  } catch (const std::exception &error) {
    // A throwing file dialog gives an error notice, shown only while the screen is live.
    if (self && self->live()) emit self->notice(ErrorSanitizer::createUserFriendlyError(error), kError, 4000, {});
    co_return;
  }
  // A cancelled or empty choice, or a screen that went away while the dialog was open, ends the
  // flow with no notice.
  if (!chosen || chosen->isEmpty() || !self || !self->live()) co_return;
  const QString path = *chosen;
  const QFileInfo info(path);
  const QString name = info.fileName();
  const QString ext = AttachmentBuilder::extensionOf(name);
  if (AttachmentBuilder::isWordDocument(ext)) {
    // Emitted through this because no await has passed since the liveness check; "How?" is the
    // action that opens the conversion guide.
    emit notice(AttachmentBuilder::wordDocumentNotice(), kWarning, 8000, QStringLiteral("How?"));
    co_return;
  }
  // The size is known before a byte is read: a huge file is refused without
  // being loaded into memory.
  const qint64 size = info.size();
  if (AttachmentBuilder::isTooLarge(size)) {
    emit notice(AttachmentBuilder::fileTooLargeNotice(), kWarning, 4000, {});
    co_return;
  }
  try {
    // A file that can't be read becomes empty bytes, leaving the renderer or extractor to decide
    // the outcome.
    const QByteArray bytes = (co_await FileTextExtractorService::readFileBytesNative(path)).value_or(QByteArray());
    if (!self || !self->live()) co_return;
    MessageAttachment attachment;
    if (ext == QLatin1String("pdf")) {
      const std::optional<PdfPages> pages = co_await FileTextExtractorService::renderPdfPages(bytes, path);
      if (!self || !self->live()) co_return;
      // A render with no pages counts as failed: the PDF is still attached, unrendered, with a
      // warning.
      if (pages && !pages->base64Pages.isEmpty()) {
        attachment = AttachmentBuilder::renderedPdf(name, path, size, *pages);
        if (pages->wasCapped) emit self->notice(AttachmentBuilder::pdfCappedNotice(*pages), kWarning, 6000, {});
      } else {
        emit self->notice(AttachmentBuilder::pdfNotRenderedNotice(), kWarning, 4000, {});
        attachment = AttachmentBuilder::plainPdf(name, path, size);
      }
    } else {
      const ExtractedText text = co_await FileTextExtractorService::extractText(ext, bytes, path);
      if (!self || !self->live()) co_return;
      // Both notices are only warnings; the file is attached either way.
      if (!text.hasContent()) emit self->notice(AttachmentBuilder::unreadableTextNotice(), kWarning, 4000, {});
      else if (text.wasTruncated) emit self->notice(AttachmentBuilder::truncatedTextNotice(name), kWarning, 6000, {});
      MessageAttachment created =
          co_await MessageAttachment::createSecureAsync(name, path, size, AttachmentBuilder::rawExtensionOf(name));
      if (!self || !self->live()) co_return;
      attachment = AttachmentBuilder::textFile(std::move(created), ext, text);
    }
    emit self->attachmentReady(attachment);
    emit self->focusMessageFieldRequested();
  } catch (const std::exception &error) {
    // Failures while reading or building show as info notices.
    if (self && self->live()) emit self->notice(ErrorSanitizer::createUserFriendlyError(error), kInfo, 4000, {});
  }
}

QCoro::Task<void> AttachmentController::handleImageAttachment() {
  QPointer<AttachmentController> self(this);
  // All three services are copied so they stay alive across every await, even if the controller is
  // deleted.
  const std::shared_ptr<ImageVisionService> images = _images;
  const std::shared_ptr<AttachmentDialogs> dialogs = _dialogs;
  const std::shared_ptr<AttachmentSender> sender = _sender;
  std::optional<PickedImageResult> picked;
  try {
    picked = co_await images->pickImageFromGallery();
  } catch (const UnreadableImageError &) {
    if (self && self->live()) emit self->notice(AttachmentBuilder::unreadableImageNotice(), kWarning, 4000, {});
    co_return;
  } catch (const std::exception &) {
    if (self && self->live()) emit self->notice(AttachmentBuilder::photosFailedNotice(), kError, 10000, {});
    co_return;
  }
  if (!picked || !self || !self->live()) co_return;
  try {
    if (AttachmentBuilder::isTooLarge(picked->size)) {
      emit self->notice(AttachmentBuilder::imageTooLargeNotice(), kWarning, 4000, {});
      co_return;
    }
    std::optional<MessageAttachment> created;
    // Only images with a file path get a createSecure record; the others are built from the picked
    // data alone.
    if (!picked->filePath.isEmpty()) {
      try {
        created = co_await MessageAttachment::createSecureAsync(picked->fileName, picked->filePath, picked->size,
                                                                AttachmentBuilder::imageType(picked->mimeType));
      } catch (const ArgumentError &error) {
        if (self && self->live()) emit self->notice(AttachmentBuilder::imageRejectedNotice(error.message()), kWarning, 4000, {});
        co_return;
      }
      if (!self || !self->live()) co_return;
    }
    const MessageAttachment attachment = AttachmentBuilder::image(*picked, std::move(created));
    const std::optional<QString> text = co_await dialogs->askMessage();
    if (!text || !self || !self->live()) co_return; // dismissed: the image is dropped
    // Skip (an empty text) hands the image to the composer; typed text sends it at once.
    if (text->isEmpty()) {
      emit self->attachmentReady(attachment);
      emit self->focusMessageFieldRequested();
      co_return;
    }
    // The conversation must exist before sendMessage is called.
    co_await sender->ensureActiveConversation();
    if (!self || !self->live()) co_return;
    co_await sender->sendMessage(*text, attachment);
    if (!self || !self->live()) co_return;
    emit self->scrollToBottomRequested();
  } catch (const std::exception &error) {
    if (self && self->live()) emit self->notice(ErrorSanitizer::createUserFriendlyError(error), kError, 4000, {});
  }
}

} // namespace orvel
