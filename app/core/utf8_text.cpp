#include "core/utf8_text.h"

#include <QStringEncoder>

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

char *appendUtf8(char *dst, QStringView text) {
  // Stateless: a high surrogate at the end is not held back for a next call
  // that never comes, it is replaced like any other lone one.
  QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
  return encoder.appendToBuffer(dst, text);
}

QByteArray toUtf8Bytes(QStringView text) {
  QByteArray out(utf8Capacity(text.size()), Qt::Uninitialized);
  out.truncate(appendUtf8(out.data(), text) - out.data());
  return out;
}

std::string toUtf8String(QStringView text) {
  std::string out;
  out.resize(static_cast<std::size_t>(utf8Capacity(text.size())));
  out.resize(static_cast<std::size_t>(appendUtf8(out.data(), text) - out.data()));
  return out;
}

} // namespace orvel
