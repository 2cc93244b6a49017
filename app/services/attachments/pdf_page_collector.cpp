/*
 * Takes rendered pages one by one, skipping oversized ones and stopping at the total byte budget;
 * result reports what was kept.
 */
#include "services/attachments/pdf_page_collector.h"

#include <algorithm>

namespace orvel {

PdfPageCollector::PdfPageCollector(int totalPages) : _totalPages(totalPages) {}

int PdfPageCollector::pagesToRender() const { return std::clamp(_totalPages, 0, kMaxPages); }

void PdfPageCollector::add(const QByteArray &jpeg) {
  if (_stopped || jpeg.isEmpty()) return;
  if (jpeg.size() > kMaxPageBytes) {
    _leftOutForSize = true;
    return;
  }
  _totalBytes += jpeg.size();
  // The page that crosses the total is added to the count but dropped, and stops all later pages.
  if (_totalBytes > kMaxTotalBytes) {
    _leftOutForSize = true;
    _stopped = true;
    return;
  }
  _pages.append(QString::fromLatin1(jpeg.toBase64()));
}

std::optional<PdfPages> PdfPageCollector::result() const {
  if (_pages.isEmpty()) return std::nullopt;
  // Also capped for a long document: 12 pages with 10 kept gives wasCapped true.
  return PdfPages{_pages, _totalPages, _leftOutForSize || _totalPages > kMaxPages};
}

} // namespace orvel
