/*
 * Builds the validator's results and formats them for logs. An invalid result keeps size 0 and
 * type unknown; a valid one has no error.
 */
#include "services/api/fal/fal_validation_result.h"

namespace orvel {

FalValidationResult FalValidationResult::valid(qint64 size, FalFileType fileType) {
  FalValidationResult result;
  result._isValid = true;
  result._size = size;
  result._fileType = fileType;
  return result;
}

FalValidationResult FalValidationResult::invalid(QString error) {
  FalValidationResult result;
  result._error = std::move(error);
  return result;
}

QString FalValidationResult::toString() const {
  // An invalid result always has an error, so the fallback empty text is only defensive.
  if (!_isValid) return QStringLiteral("Invalid: ") + _error.value_or(QString());
  return QStringLiteral("Valid(") + falFileTypeText(_fileType) + QStringLiteral(", ") + falFormatBytes(_size) +
         QStringLiteral(")");
}

// 1023 gives "1023 B", 5120 gives "5.0 KB", 1048576 gives "1.00 MB"; QString::number always writes
// a dot for decimals.
QString falFormatBytes(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes >= 1024 * 1024)
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 2) + QStringLiteral(" MB");
  return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

} // namespace orvel
