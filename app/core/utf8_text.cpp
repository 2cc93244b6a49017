#include "core/utf8_text.h"

namespace orvel {

QString utf8ToQString(std::string_view utf8) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (!utf8.starts_with(kBom)) return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // The decoder drops a mark at the start of what it is given: take every
  // leading one here, then decode the rest.
  QString text;
  while (utf8.starts_with(kBom)) {
    text += QChar(0xFEFF);
    utf8.remove_prefix(kBom.size());
  }
  text += QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  return text;
}

} // namespace orvel
