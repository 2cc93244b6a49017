#pragma once
// Keeps rendered pages within the limits: at most 10 pages, none above
// 6 MiB, 20 MiB in all; and says whether any page was left out.
#include "services/attachments/pdf_pages.h"

#include <QByteArray>

#include <optional>

namespace orvel {

class PdfPageCollector {
public:
  static constexpr int kMaxPages = 10;
  static constexpr qint64 kMaxPageBytes = 6291456;
  static constexpr qint64 kMaxTotalBytes = 20971520;

  explicit PdfPageCollector(int totalPages);

  // How many pages to render: the first min(total, 10).
  int pagesToRender() const;
  // False once the total limit has stopped the rendering.
  bool wantsMore() const { return !_stopped; }
  // The next page's JPEG; empty for a page that rendered nothing.
  void add(const QByteArray &jpeg);

  // None when no page was kept. Capped whenever a page was left out: past
  // the tenth, or for its size; a page that rendered nothing is no cap.
  std::optional<PdfPages> result() const;

private:
  int _totalPages;
  QStringList _pages;
  qint64 _totalBytes = 0;
  bool _leftOutForSize = false;
  bool _stopped = false;
};

} // namespace orvel
