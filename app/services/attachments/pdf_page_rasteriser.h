#pragma once
// Renders the first pages of a PDF to JPEG at twice their size (at most
// 2048 pixels on the longest side) on white. Blocking: callers run it on a
// worker thread. Each call opens its own document; QtPdf serialises every
// call into its PDF engine behind one lock, so calls may run in parallel.
#include "services/attachments/pdf_pages.h"

#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

class QPdfDocument;

namespace orvel {

class PdfPageRasteriser {
public:
  static constexpr double kScale = 2.0;
  static constexpr int kMaxSide = 2048;
  static constexpr int kJpegQuality = 85;

  // From the file at path, or from bytes when the path is empty or does not
  // open. None when nothing opens, the document has no pages or no page
  // could be kept.
  static std::optional<PdfPages> render(const QByteArray &bytes, const QString &path);

  // Pixels for a page of this many points.
  static QSize targetSize(QSizeF points);

private:
  // Empty when the page renders nothing or does not encode.
  static QByteArray renderPage(QPdfDocument &document, int page);
};

} // namespace orvel
