/*
 * Validates a media file on disk through one shared routine. checkImage and checkVideo each pass a
 * static Kind to _check, which holds the label, size bounds, required header length, acceptance
 * test and wrong-format message. _check then rejects links, missing paths and non-files, enforces
 * the size bounds, reads at most 12 header bytes and detects the format from its magic bytes. It
 * answers valid with the size and detected type. The coroutine forms await nothing and only wrap
 * the synchronous checks.
 */
#include "services/api/fal/fal_file_validator.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>

namespace orvel {

namespace {

bool isImageType(FalFileType t) { return t == FalFileType::jpg || t == FalFileType::png || t == FalFileType::webp; }
bool isVideoType(FalFileType t) { return t == FalFileType::mp4; }

QString wrongImage(FalFileType t) {
  return QStringLiteral("Expected image but detected ") + falFileTypeName(t) +
         QStringLiteral(". File may be corrupt or wrong format.");
}
QString wrongVideo(FalFileType t) {
  return QStringLiteral("Expected MP4 video but detected ") + falFileTypeName(t) +
         QStringLiteral(". File may be corrupt or wrong format.");
}

} // namespace

QCoro::Task<FalValidationResult> FalFileValidator::validateImage(QString path) const { co_return checkImage(path); }

QCoro::Task<FalValidationResult> FalFileValidator::validateVideo(QString path) const { co_return checkVideo(path); }

FalValidationResult FalFileValidator::checkImage(const QString &path) const {
  // Images need at least 4 header bytes, enough for the JPEG and PNG signatures at offset 0.
  static const Kind kind{"Image", kImageMinBytes, kImageMaxBytes, 4, &isImageType, &wrongImage};
  return _check(path, kind);
}

FalValidationResult FalFileValidator::checkVideo(const QString &path) const {
  // Video needs all 12 bytes read, which cover the "ftyp" marker at offsets 4 to 7.
  static const Kind kind{"Video", kVideoMinBytes, kVideoMaxBytes, 12, &isVideoType, &wrongVideo};
  return _check(path, kind);
}

FalValidationResult FalFileValidator::_check(const QString &path, const Kind &kind) const {
  try {
    const QFileInfo info(path);
    // This runs before the existence test, so a link to a real file is still refused.
    if (info.isSymLink()) return FalValidationResult::invalid(QStringLiteral("Symlinks are not allowed: ") + path);
    if (!info.exists() || !info.isFile()) return FalValidationResult::invalid(QStringLiteral("File does not exist: ") + path);
    const qint64 size = info.size();
    const QString label = QString::fromLatin1(kind.label);
    // For example, a 4,000-byte image is below 5,120 and is reported as too small, with both sizes
    // formatted.
    if (size < kind.minBytes)
      return FalValidationResult::invalid(label + QStringLiteral(" file too small (") + falFormatBytes(size) +
                                          QStringLiteral("). Minimum: ") + falFormatBytes(kind.minBytes) +
                                          QStringLiteral(". File may be truncated or corrupt."));
    if (size > kind.maxBytes)
      return FalValidationResult::invalid(label + QStringLiteral(" file too large (") + falFormatBytes(size) +
                                          QStringLiteral("). Maximum: ") + falFormatBytes(kind.maxBytes) + QStringLiteral("."));
    const auto header = _readFirstBytes(path);
    // An open or read failure and a header shorter than the kind requires give the same message.
    if (!header || header->size() < kind.headerBytes)
      return FalValidationResult::invalid(QStringLiteral("Could not read file header"));
    const FalFileType type = detectFileType(*header);
    // For example, a PNG checked as video is detected as png, fails isVideoType and gets "Expected
    // MP4 video but detected png."
    if (!kind.accepts(type)) return FalValidationResult::invalid(kind.wrongFormat(type));
    return FalValidationResult::valid(size, type);
  } catch (const std::exception &e) {
    return FalValidationResult::invalid(QStringLiteral("Validation error: ") + errorText(e));
  }
}

std::optional<QByteArray> FalFileValidator::_readFirstBytes(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The read returns fewer bytes for a shorter file; the error state is checked separately because
  // a short result alone does not show a failure.
  const QByteArray bytes = file.read(12);
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

bool FalFileValidator::_matchesBytes(const QByteArray &data, const QByteArray &signature, int offset) {
  // The signature must fit entirely after the offset, so a short header yields false instead of an
  // out-of-range read.
  if (data.size() < offset + signature.size()) return false;
  for (qsizetype i = 0; i < signature.size(); ++i)
    if (data[offset + i] != signature[i]) return false;
  return true;
}

FalFileType FalFileValidator::detectFileType(const QByteArray &header) {
  // The signatures are tried in order and the first match wins. WebP needs both markers, at
  // offsets 0 and 8.
  if (_matchesBytes(header, QByteArray("\xFF\xD8\xFF", 3), 0)) return FalFileType::jpg;
  if (_matchesBytes(header, QByteArray("\x89\x50\x4E\x47", 4), 0)) return FalFileType::png;
  if (_matchesBytes(header, "RIFF", 0) && _matchesBytes(header, "WEBP", 8)) return FalFileType::webp;
  if (_matchesBytes(header, "ftyp", 4)) return FalFileType::mp4;
  return FalFileType::unknown;
}

} // namespace orvel
