#include "services/attachments/text_file_decoder.h"

#include "models/text_cut.h"

namespace orvel {

ExtractedText TextFileDecoder::decode(const QByteArray &bytes) {
  if (bytes.isEmpty()) return {};
  // Malformed sequences become U+FFFD.
  QString text = QString::fromUtf8(bytes);
  text.remove(QChar(u'\0'));
  ExtractedText result;
  result.originalLength = text.size();
  if (text.size() > kMaxLength) {
    // Never half a surrogate pair at the cut.
    text = leftAtCodePoint(text, kMaxLength) + QStringLiteral("\n... [file truncated at %1 characters]").arg(kMaxLength);
    result.wasTruncated = true;
  }
  if (text.trimmed().isEmpty()) return ExtractedText{std::nullopt, false, result.originalLength};
  result.text = std::move(text);
  return result;
}

} // namespace orvel
