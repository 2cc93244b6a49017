#pragma once
// Prepares attached files for the chat providers: the text of text, CSV and
// JSON files, the first pages of a PDF as JPEG images. The work runs on a
// worker thread and the caller resumes on the event loop; nothing fails.
#include "services/attachments/extracted_text.h"
#include "services/attachments/pdf_pages.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvel {

class FileTextExtractorService {
public:
  // "txt", "csv", "json" in any case.
  static bool isTextKind(const QString &fileType);

  // The file at path, or the bytes given when it cannot be read.
  static QCoro::Task<ExtractedText> extractText(QString fileType, QByteArray bytes, QString path);
  static QCoro::Task<std::optional<PdfPages>> renderPdfPages(QByteArray bytes, QString path);
  static QCoro::Task<std::optional<QByteArray>> readFileBytesNative(QString path);

  // The blocking reading behind readFileBytesNative.
  static std::optional<QByteArray> readFileBytes(const QString &path);
};

} // namespace orvel
