#pragma once
// Text read from an attached text, CSV or JSON file.
#include <QString>

#include <optional>

namespace orvel {

struct ExtractedText {
  std::optional<QString> text; // possibly with the truncation note; none when nothing usable
  bool wasTruncated = false;
  qsizetype originalLength = 0; // UTF-16 units of the decoded text before the cut

  bool hasContent() const { return text.has_value() && !text->isEmpty(); }

  friend bool operator==(const ExtractedText &, const ExtractedText &) = default;
};

} // namespace orvel
