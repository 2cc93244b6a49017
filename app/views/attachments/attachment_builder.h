#pragma once
// The pure half of attaching files and images in the composer: which
// choices the sheet offers for a model, the checks on a chosen file, the
// attachment records and every notice text. No I/O; the controller does it.
#include "models/ai_service.h"
#include "models/message_attachment.h"
#include "services/attachments/extracted_text.h"
#include "services/attachments/pdf_pages.h"
#include "services/attachments/picked_image_result.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvel {

struct AttachmentOption {
  QString id; // "image" or "file"
  QString icon;
  QString title;
  QString subtitle;
};

class AttachmentBuilder {
public:
  static constexpr qint64 kMaxBytes = 10485760;

  // The image entry, always; the file entry only for text models.
  static QList<AttachmentOption> options(const std::optional<AIService> &currentService);

  static QString mimeForExtension(const QString &extension);
  // The part of the name after its last ".", lower-cased ("" when none).
  static QString extensionOf(const QString &fileName);
  // The part as written (createSecure is given this one).
  static QString rawExtensionOf(const QString &fileName);
  static bool isWordDocument(const QString &extension) {
    return extension == QLatin1String("doc") || extension == QLatin1String("docx");
  }
  static bool isTooLarge(qint64 size) { return size > kMaxBytes; }

  static MessageAttachment renderedPdf(const QString &fileName, const QString &filePath, qint64 fileSize, const PdfPages &pages);
  static MessageAttachment plainPdf(const QString &fileName, const QString &filePath, qint64 fileSize);
  // created: the createSecure record of the file.
  static MessageAttachment textFile(MessageAttachment created, const QString &extension, const ExtractedText &text);
  // created: the createSecure record, or none for an image without a path.
  static MessageAttachment image(const PickedImageResult &picked, std::optional<MessageAttachment> created);
  // "jpeg" from "image/jpeg".
  static QString imageType(const QString &mimeType);

  // Notices.
  static QString wordDocumentNotice() { return QStringLiteral("doc/docx isn't supported — convert to PDF or TXT, please."); }
  static QString fileTooLargeNotice() { return QStringLiteral("File too large. Maximum size is 10 MB."); }
  static QString imageTooLargeNotice() { return QStringLiteral("Image too large. Maximum size is 10 MB."); }
  static QString pdfCappedNotice(const PdfPages &pages);
  static QString pdfNotRenderedNotice() { return QStringLiteral("Couldn't render PDF — you can still describe its contents."); }
  static QString unreadableTextNotice() {
    return QStringLiteral("Couldn't read file contents — you can still describe the file manually.");
  }
  static QString truncatedTextNotice(const QString &fileName);
  static QString photosFailedNotice() { return QStringLiteral("Couldn't access your photos. Please try again."); }
  // A picked file with no picture that can be read: refused, not sent.
  static QString unreadableImageNotice() {
    return QStringLiteral("Couldn't read this image — pick a PNG, JPEG, WebP or GIF picture.");
  }
  // The conversion guide: its title, content lines (the last in italics) and action.
  static QString docConversionGuideTitle() { return QStringLiteral("Convert to PDF"); }
  static QStringList docConversionGuideLines();
  static QString docConversionGuideAction() { return QStringLiteral("Got it"); }
  static QString imageRejectedNotice(const QString &reason) { return QStringLiteral("Image rejected: ") + reason; }
};

} // namespace orvel
