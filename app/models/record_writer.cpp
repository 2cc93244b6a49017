#include "models/record_writer.h"

#include <QStringEncoder>

namespace orvel::record {

Json textValue(const QString &text) {
  std::string utf8;
  if (text.isEmpty()) return Json(std::move(utf8));
  QStringEncoder encoder(QStringEncoder::Utf8);
  utf8.resize(std::size_t(encoder.requiredSpace(text.size())));
  char *end = encoder.appendToBuffer(utf8.data(), text);
  utf8.resize(std::size_t(end - utf8.data()));
  return Json(std::move(utf8));
}

} // namespace orvel::record
