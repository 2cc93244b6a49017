#pragma once
// A user file attached to a message: validated when attached, identified by
// the SHA-256 of its content and checked again before it is sent.
#include "core/date_time.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvel {

struct MessageAttachment {
  static constexpr qint64 kMaxFileSize = 10 * 1024 * 1024;
  static constexpr qsizetype kMaxFileNameLength = 100;
  static constexpr qsizetype kMaxTextContentLength = 20000;
  static constexpr qsizetype kMaxAdditionalPages = 10;
  static const QStringList &allowedFileTypes();

  QString fileName;
  QString filePath;
  QString fileType;
  qint64 fileSize = 0;
  std::optional<QString> fileHash;
  std::optional<DateTime> attachedAt;
  std::optional<QString> base64Data;
  std::optional<QString> mimeType;
  std::optional<QString> textContent;
  std::optional<QStringList> additionalPages;

  // Validates, hashes and builds; throws ArgumentError with the reason. A
  // file that cannot be read is refused (it could never be verified).
  static MessageAttachment createSecure(const QString &fileName, const QString &filePath, qint64 fileSize,
                                        const QString &fileType);
  // The same with the hash computed off the event loop.
  static QCoro::Task<MessageAttachment> createSecureAsync(QString fileName, QString filePath, qint64 fileSize, QString fileType);

  // True when the file still has the hashed content; records without a
  // hash (built directly, such as PDF page images) have nothing to check.
  bool verifyIntegrity() const;
  QCoro::Task<bool> verifyIntegrityAsync() const;

  Json toJson() const;
  // Throws ArgumentError for stored data that is refused, RecordTypeError
  // for a value of the wrong kind.
  static MessageAttachment fromJson(const Json &json);

  // True when the path holds a ".." segment or starts with "~".
  static bool isUnsafePath(const QString &path);

  friend bool operator==(const MessageAttachment &, const MessageAttachment &) = default;
};

} // namespace orvel
