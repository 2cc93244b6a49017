#pragma once
// What the file validator found: valid with a size and a format, or invalid
// with the reason.
#include "services/api/fal/fal_file_type.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvel {

class FalValidationResult {
public:
  static FalValidationResult valid(qint64 size, FalFileType fileType);
  static FalValidationResult invalid(QString error);

  bool isValid() const { return _isValid; }
  const std::optional<QString> &error() const { return _error; }
  qint64 size() const { return _size; }
  FalFileType fileType() const { return _fileType; }
  // "Valid(FalFileType.png, 5.0 KB)" or "Invalid: <error>".
  QString toString() const;

private:
  FalValidationResult() = default;

  bool _isValid = false;
  std::optional<QString> _error;
  qint64 _size = 0;
  FalFileType _fileType = FalFileType::unknown;
};

// "512 B", "5.0 KB", "50.00 MB": binary units, never the locale's digits.
QString falFormatBytes(qint64 bytes);

} // namespace orvel
