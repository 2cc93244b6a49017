#pragma once
// The first pages of a PDF, rendered for a model that reads images.
#include <QStringList>

namespace orvel {

struct PdfPages {
  QStringList base64Pages; // one JPEG per kept page, in page order
  int totalPages = 0;      // pages of the document
  bool wasCapped = false;  // some pages were left out

  friend bool operator==(const PdfPages &, const PdfPages &) = default;
};

} // namespace orvel
