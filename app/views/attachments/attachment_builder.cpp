/*
 * Builds the composer's attachment choices and records without I/O. options() fits the image
 * entry's wording to the selected model and adds a file entry only for text models. The name
 * helpers turn a file name into an extension and a MIME type. The record builders fill a
 * MessageAttachment from rendered PDF pages, extracted text or a picked image, and the rest
 * produce notice texts. The controller calls all of these after it has done the reading.
 */
#include "views/attachments/attachment_builder.h"

#include "core/date_time.h"

namespace orvel {

QList<AttachmentOption> AttachmentBuilder::options(const std::optional<AIService> &currentService) {
  AttachmentOption image{QStringLiteral("image"), QStringLiteral("photo"), QStringLiteral("Pick Image for AI Vision"),
                         QStringLiteral("AI will analyze the image")};
  // With no service selected, the default vision wording stays and no file entry is added.
  if (currentService) {
    const AIServiceType type = currentService->type();
    // Checked before isVideoService, so these two types keep their own wording even where
    // isVideoService is also true for them.
    if (type == AIServiceType::falHailuo02Itv || type == AIServiceType::falHailuo02ProItv) {
      image.title = QStringLiteral("Pick Start Frame Image");
      image.subtitle = QStringLiteral("Required — animates your photo into video");
    } else if (currentService->isVideoService()) {
      image.title = QStringLiteral("Pick Image");
      image.subtitle = QStringLiteral("Animate into video, or use for AI analysis");
    }
  }
  QList<AttachmentOption> result{image};
  if (currentService && currentService->category() == AIServiceCategory::textGeneration)
    result.append({QStringLiteral("file"), QStringLiteral("document"), QStringLiteral("Attach File"),
                   QStringLiteral("TXT, CSV, JSON, PDF (up to 10 MB)")});
  return result;
}

QString AttachmentBuilder::mimeForExtension(const QString &extension) {
  static const QHash<QString, QString> types = {
      {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},       {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
      {QStringLiteral("png"), QStringLiteral("image/png")},        {QStringLiteral("gif"), QStringLiteral("image/gif")},
      {QStringLiteral("webp"), QStringLiteral("image/webp")},      {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
      {QStringLiteral("txt"), QStringLiteral("text/plain")},       {QStringLiteral("csv"), QStringLiteral("text/csv")},
      {QStringLiteral("json"), QStringLiteral("application/json")}};
  // Keys are lower case, so an upper-case extension falls back to application/octet-stream;
  // textFile lower-cases first.
  return types.value(extension, QStringLiteral("application/octet-stream"));
}

QString AttachmentBuilder::rawExtensionOf(const QString &fileName) {
  // The last dot wins: "a.tar.gz" gives "gz", "a." gives "", and a name with no dot gives a null
  // QString.
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : fileName.mid(dot + 1);
}

QString AttachmentBuilder::extensionOf(const QString &fileName) { return rawExtensionOf(fileName).toLower(); }

MessageAttachment AttachmentBuilder::renderedPdf(const QString &fileName, const QString &filePath, qint64 fileSize,
                                                 const PdfPages &pages) {
  // value(0) on an empty page list yields an empty string, so base64Data is then empty.
  MessageAttachment a = plainPdf(fileName, filePath, fileSize);
  a.base64Data = pages.base64Pages.value(0);
  a.mimeType = QStringLiteral("image/jpeg");
  // For example, 5 pages give page 0 in base64Data and the other 4 in additionalPages.
  if (pages.base64Pages.size() >= 2) a.additionalPages = pages.base64Pages.mid(1);
  return a;
}

MessageAttachment AttachmentBuilder::plainPdf(const QString &fileName, const QString &filePath, qint64 fileSize) {
  MessageAttachment a;
  a.fileName = fileName;
  a.filePath = filePath;
  a.fileType = QStringLiteral("pdf");
  a.fileSize = fileSize;
  // mimeType and base64Data stay at their defaults in the unrendered record.
  a.attachedAt = DateTime::now();
  return a;
}

MessageAttachment AttachmentBuilder::textFile(MessageAttachment created, const QString &extension, const ExtractedText &text) {
  created.mimeType = mimeForExtension(extension.toLower());
  // textContent stays unset when hasContent() is false, never an empty string.
  created.textContent = text.hasContent() ? text.text : std::nullopt;
  return created;
}

QString AttachmentBuilder::imageType(const QString &mimeType) {
  // Without a slash, lastIndexOf gives -1 and the whole string is taken: "PNG" gives "png",
  // "image/jpeg" gives "jpeg".
  return mimeType.mid(mimeType.lastIndexOf(QLatin1Char('/')) + 1).toLower();
}

MessageAttachment AttachmentBuilder::image(const PickedImageResult &picked, std::optional<MessageAttachment> created) {
  MessageAttachment a;
  // The createSecure record keeps its name, path, type and size; only the picked data and MIME
  // type overwrite it.
  if (created) {
    a = std::move(*created);
  } else {
    a.fileName = picked.fileName;
    a.filePath = QString();
    // Without a path there is no file, so filePath stays empty and the type comes from the MIME
    // type.
    a.fileType = imageType(picked.mimeType);
    a.fileSize = picked.size;
    a.attachedAt = DateTime::now();
  }
  a.base64Data = picked.base64Data;
  a.mimeType = picked.mimeType;
  return a;
}

QString AttachmentBuilder::pdfCappedNotice(const PdfPages &pages) {
  // For example, 20 rendered pages of 57 give "sending 20 of 57 pages".
  return QStringLiteral("Large PDF — sending %1 of %2 pages to the AI.").arg(pages.base64Pages.size()).arg(pages.totalPages);
}

QStringList AttachmentBuilder::docConversionGuideLines() {
  return {
      QStringLiteral("Open your document and pick the matching path:"), QStringLiteral("• Microsoft Word: File → Save As → PDF"),
      QStringLiteral("• Google Docs: File → Download → PDF"),           QStringLiteral("• Apple Pages: File → Export To → PDF"),
      QStringLiteral("• LibreOffice Writer: File → Export As → PDF"),   QStringLiteral("Then attach the new PDF here.")};
}

QString AttachmentBuilder::truncatedTextNotice(const QString &fileName) {
  return QStringLiteral("Large file — only the first ~12k characters of ") + fileName +
         QStringLiteral(" will be sent to the AI.");
}

} // namespace orvel
