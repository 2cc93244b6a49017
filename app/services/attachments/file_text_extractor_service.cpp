/*
 * Runs the blocking attachment work on a QtConcurrent worker and hands each result back through a
 * QCoro task. extractText filters by file kind, then decodes the file at path through
 * TextFileDecoder, falling back to the bytes given. renderPdfPages hands both bytes and path to
 * PdfPageRasteriser, and readFileBytesNative wraps readFileBytes. extractText and readFileBytes
 * turn exceptions into empty results.
 */
#include "services/attachments/file_text_extractor_service.h"

#include "services/attachments/pdf_page_rasteriser.h"
#include "services/attachments/text_file_decoder.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace orvel {

bool FileTextExtractorService::isTextKind(const QString &fileType) {
  const QString lower = fileType.toLower();
  return lower == QLatin1String("txt") || lower == QLatin1String("csv") || lower == QLatin1String("json");
}

QCoro::Task<ExtractedText> FileTextExtractorService::extractText(QString fileType, QByteArray bytes, QString path) {
  if (!isTextKind(fileType)) co_return ExtractedText{};
  // The lambda captures bytes and path by value, so the worker owns its copies while the coroutine
  // is suspended.
  ExtractedText result = co_await QtConcurrent::run([bytes, path]() {
    try {
      // A readable file wins over the bytes. An empty path, a file that will not open or a read
      // error yields none, and the passed bytes are decoded instead; for example, a deleted file
      // still decodes from its bytes.
      const std::optional<QByteArray> read = readFileBytes(path);
      return TextFileDecoder::decode(read ? *read : bytes);
    } catch (...) {
      return ExtractedText{};
    }
  });
  co_return result;
}

QCoro::Task<std::optional<PdfPages>> FileTextExtractorService::renderPdfPages(QByteArray bytes, QString path) {
  std::optional<PdfPages> result = co_await QtConcurrent::run([bytes, path]() { return PdfPageRasteriser::render(bytes, path); });
  co_return result;
}

QCoro::Task<std::optional<QByteArray>> FileTextExtractorService::readFileBytesNative(QString path) {
  std::optional<QByteArray> result = co_await QtConcurrent::run([path]() { return readFileBytes(path); });
  co_return result;
}

std::optional<QByteArray> FileTextExtractorService::readFileBytes(const QString &path) {
  if (path.isEmpty()) return std::nullopt;
  try {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // A read error after opening counts as unreadable, so a partial readAll never passes for the
    // whole file.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

} // namespace orvel
