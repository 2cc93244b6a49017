/*
 * Opens a PDF from its path or, failing that, from an in-memory copy of the bytes. Each page is
 * rendered at scaled pixels, flattened on white and encoded as JPEG. PdfPageCollector decides how
 * many pages to render, when to stop and what is kept. Every failure returns none or an empty
 * page.
 */
#include "services/attachments/pdf_page_rasteriser.h"

#include "services/attachments/pdf_page_collector.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>

#include <algorithm>

namespace orvel {
namespace {

bool ready(const QPdfDocument &document) { return document.status() == QPdfDocument::Status::Ready; }

} // namespace

QSize PdfPageRasteriser::targetSize(QSizeF points) {
  double w = points.width() * kScale;
  double h = points.height() * kScale;
  const double larger = std::max(w, h);
  // For example, an A4 page of 595×842 points becomes 1190×1684, within bounds. A 1224×1584 page
  // becomes 2448×3168, scaled by 2048/3168 to 1583×2048.
  if (larger > kMaxSide) {
    w *= kMaxSide / larger;
    h *= kMaxSide / larger;
  }
  return QSize(qRound(w), qRound(h));
}

std::optional<PdfPages> PdfPageRasteriser::render(const QByteArray &bytes, const QString &path) {
  try {
    // The buffer outlives the document that reads from it.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    QPdfDocument document;
    // The path is tried first. A load that reports no error but leaves the document not ready
    // still falls back to the bytes.
    bool opened = !path.isEmpty() && document.load(path) == QPdfDocument::Error::None && ready(document);
    if (!opened) {
      // With no bytes to fall back on, nothing opens.
      if (data.isEmpty() || !buffer.open(QIODevice::ReadOnly)) return std::nullopt;
      document.load(&buffer);
      opened = ready(document);
    }
    if (!opened) return std::nullopt;
    PdfPageCollector collector(document.pageCount());
    // wantsMore ends the loop once the total byte budget was crossed, so later pages are never
    // rendered.
    for (int page = 0; page < collector.pagesToRender() && collector.wantsMore(); ++page)
      collector.add(renderPage(document, page));
    document.close();
    return collector.result();
  } catch (...) {
    return std::nullopt;
  }
}

QByteArray PdfPageRasteriser::renderPage(QPdfDocument &document, int page) {
  const QSize size = targetSize(document.pagePointSize(page));
  // A page whose size rounds to zero pixels gives an empty result. The collector ignores it
  // without marking the result capped.
  if (size.isEmpty()) return {};
  const QImage rendered = document.render(page, size);
  if (rendered.isNull()) return {};
  // The engine leaves unpainted areas transparent.
  QImage composed(rendered.size(), QImage::Format_RGB32);
  composed.fill(Qt::white);
  QPainter painter(&composed);
  painter.drawImage(0, 0, rendered);
  painter.end();
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(kJpegQuality);
  if (!writer.write(composed)) return {};
  return out;
}

} // namespace orvel
