#pragma once
// Turns a text file's bytes into the text sent to a model: lenient UTF-8,
// no NUL characters, cut at 12,000 characters with a note. Blocking.
#include "services/attachments/extracted_text.h"

#include <QByteArray>

namespace orvel {

class TextFileDecoder {
public:
  static constexpr qsizetype kMaxLength = 12000;

  static ExtractedText decode(const QByteArray &bytes);
};

} // namespace orvel
