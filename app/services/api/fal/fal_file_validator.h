#pragma once
// Checks a downloaded media file on disk: not a symbolic link, present,
// within the size bounds of its kind, and with an accepted format's magic
// bytes. Never throws: every problem becomes an invalid result.
#include "services/api/fal/fal_validation_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <optional>

namespace orvel {

class FalFileValidator {
public:
  static constexpr qint64 kImageMinBytes = 5'120;
  static constexpr qint64 kImageMaxBytes = 52'428'800; // 50 MiB
  static constexpr qint64 kVideoMinBytes = 102'400;
  static constexpr qint64 kVideoMaxBytes = 2'147'483'648LL; // 2 GiB

  QCoro::Task<FalValidationResult> validateImage(QString path) const;
  QCoro::Task<FalValidationResult> validateVideo(QString path) const;

  // The synchronous checks behind the two above (a 12-byte read).
  FalValidationResult checkImage(const QString &path) const;
  FalValidationResult checkVideo(const QString &path) const;

  static FalFileType detectFileType(const QByteArray &header);

private:
  struct Kind {
    const char *label; // "Image", "Video"
    qint64 minBytes;
    qint64 maxBytes;
    int headerBytes;
    bool (*accepts)(FalFileType);
    QString (*wrongFormat)(FalFileType);
  };
  FalValidationResult _check(const QString &path, const Kind &kind) const;
  static std::optional<QByteArray> _readFirstBytes(const QString &path);
  static bool _matchesBytes(const QByteArray &data, const QByteArray &signature, int offset);
};

} // namespace orvel
