/*
 * Validates and builds attachments, hashes their files and reads and writes their stored form.
 * Both create paths run the same validate() before the file is opened and the same build() after
 * hashing, differing only in whether hashing blocks; build() refuses a file whose hash is none.
 * Stored records come back through fromJson(), which applies the path and type rules again and
 * clamps sizes and lengths but does not rehash; verifyIntegrity() compares a fresh hash with the
 * stored one.
 */
#include "models/message_attachment.h"
#include "core/utf8_text.h"

#include "models/argument_error.h"
#include "models/file_hash.h"
#include "models/record_reader.h"
#include "models/record_time.h"
#include "models/record_writer.h"
#include "models/record_type_error.h"
#include "models/text_cut.h"

#include <QDir>

#include <limits>

namespace orvel {

namespace {

// Rejected in names by validate() and replaced with '_' by sanitizedName().
const QString kInvalidNameCharacters = QStringLiteral("<>:\"/\\|?*");

bool hasInvalidNameCharacter(const QString &name) {
  for (QChar c : name)
    if (kInvalidNameCharacters.contains(c)) return true;
  return false;
}

// Normalises a type for the allow-list check: ".PNG" becomes "png"; every dot is removed, not only
// a leading one.
QString cleanedType(const QString &type) {
  QString cleaned = type.toLower();
  cleaned.remove(QLatin1Char('.'));
  return cleaned;
}

// The first failing check decides the message. Names up to 255 characters pass here although
// build() later cuts them to kMaxFileNameLength; size must be 1 to 10 MiB inclusive, so an empty
// file is refused.
void validate(const QString &fileName, const QString &filePath, qint64 fileSize, const QString &fileType) {
  if (fileName.isEmpty() || fileName.size() > 255) throw ArgumentError(QStringLiteral("Invalid file name length"));
  if (hasInvalidNameCharacter(fileName)) throw ArgumentError(QStringLiteral("File name contains invalid characters"));
  if (filePath.isEmpty()) throw ArgumentError(QStringLiteral("File path cannot be empty"));
  if (MessageAttachment::isUnsafePath(filePath)) throw ArgumentError(QStringLiteral("Invalid file path"));
  if (!MessageAttachment::allowedFileTypes().contains(cleanedType(fileType)))
    throw ArgumentError(QStringLiteral("File type not allowed: ") + fileType);
  if (fileSize < 1) throw ArgumentError(QStringLiteral("Invalid file size"));
  if (fileSize > MessageAttachment::kMaxFileSize) throw ArgumentError(QStringLiteral("File size exceeds limit (10MB)"));
}

QString sanitizedName(const QString &fileName) {
  QString name = fileName;
  for (QChar &c : name)
    if (kInvalidNameCharacters.contains(c)) c = QLatin1Char('_');
  name = name.trimmed();
  const qsizetype limit = MessageAttachment::kMaxFileNameLength;
  if (name.size() <= limit) return name;
  // dot > 0, so a name that only starts with a dot, like ".env", counts as having no extension.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  // An extension as long as the limit cannot be kept whole: cut the name.
  if (extension.size() >= limit) return leftAtCodePoint(name, limit);
  // Example: a 120-character "report….png" keeps ".png" (4) and cuts the stem to 96, giving 100; a
  // name with no dot is cut whole to the limit.
  return leftAtCodePoint(name.left(dot > 0 ? dot : name.size()), limit - extension.size()) + extension;
}

MessageAttachment build(const QString &fileName, const QString &filePath, qint64 fileSize, const QString &fileType,
                        std::optional<QString> hash) {
  // A file that cannot be read now could never be verified before sending.
  if (!hash) throw ArgumentError(QStringLiteral("File could not be read"));
  MessageAttachment attachment;
  attachment.fileName = sanitizedName(fileName);
  attachment.filePath = filePath;
  // Stored lower-cased but otherwise as given, dots included; only the check used the cleaned
  // form.
  attachment.fileType = fileType.toLower();
  attachment.fileSize = fileSize;
  attachment.fileHash = std::move(hash);
  attachment.attachedAt = DateTime::now();
  return attachment;
}

// Reads fileSize leniently, unlike the strict readers: an unsigned value above qint64 saturates to
// the maximum, a text holding an integer is parsed, and a missing key, null, real or unparsable
// text gives 0. fromJson's range check then refuses a saturated value.
qint64 readFileSize(const Json &json) {
  const Json *v = record::find(json, "fileSize");
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<quint64>();
    return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
  }
  if (v->is_number_integer()) return v->get<qint64>();
  if (v->is_string()) return record::parseIntegerText(QString::fromStdString(v->get<std::string>())).value_or(0);
  return 0;
}

} // namespace

const QStringList &MessageAttachment::allowedFileTypes() {
  static const QStringList types = {QStringLiteral("pdf"),  QStringLiteral("txt"), QStringLiteral("jpg"),
                                    QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"),
                                    QStringLiteral("webp"), QStringLiteral("csv"), QStringLiteral("json")};
  return types;
}

// Example: "a/../b" and "..\\x" are unsafe, while "a..b" and "..." are not: only a whole segment
// of exactly two dots between separators or ends counts. i runs one past the end so the last
// segment is checked too.
bool MessageAttachment::isUnsafePath(const QString &path) {
  auto unsafe = [](const QString &p) {
    if (p.startsWith(QLatin1Char('~'))) return true;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= p.size(); ++i) {
      if (i == p.size() || p.at(i) == QLatin1Char('/') || p.at(i) == QLatin1Char('\\')) {
        if (i - start == 2 && p.at(start) == QLatin1Char('.') && p.at(start + 1) == QLatin1Char('.')) return true;
        start = i + 1;
      }
    }
    return false;
  };
  // Normalising can bring a "~" to the front ("./~/x"), so both forms count.
  return unsafe(path) || unsafe(QDir::cleanPath(path));
}

// Validation comes first, so a refused name, path, type or size never opens the file.
MessageAttachment MessageAttachment::createSecure(const QString &fileName, const QString &filePath, qint64 fileSize,
                                                  const QString &fileType) {
  validate(fileName, filePath, fileSize, fileType);
  return build(fileName, filePath, fileSize, fileType, FileHash::sha256Hex(filePath));
}

// Parameters are taken by value so they stay alive in the coroutine frame across the co_await.
QCoro::Task<MessageAttachment> MessageAttachment::createSecureAsync(QString fileName, QString filePath, qint64 fileSize,
                                                                    QString fileType) {
  validate(fileName, filePath, fileSize, fileType);
  auto hash = co_await FileHash::sha256HexAsync(filePath);
  co_return build(fileName, filePath, fileSize, fileType, std::move(hash));
}

bool MessageAttachment::verifyIntegrity() const {
  // No hash or an empty one counts as intact; a present hash with an unreadable file counts as
  // changed.
  if (!fileHash || fileHash->isEmpty()) return true;
  const auto current = FileHash::sha256Hex(filePath);
  return current && *current == *fileHash;
}

QCoro::Task<bool> MessageAttachment::verifyIntegrityAsync() const {
  if (!fileHash || fileHash->isEmpty()) co_return true;
  // Copied before suspending, so the comparison uses the hash as it was when the check began.
  const QString expected = *fileHash;
  const auto current = co_await FileHash::sha256HexAsync(filePath);
  co_return current &&*current == expected;
}

Json MessageAttachment::toJson() const {
  Json pages(nullptr);
  if (additionalPages) {
    pages = Json::array();
    for (const QString &page : *additionalPages) pages.push_back(record::textValue(page));
  }
  // Ten keys; additionalPages is null when there is no list and a list of texts otherwise.
  record::ObjectWriter json(10);
  json.add("fileName", record::textValue(fileName))
      .add("filePath", record::textValue(filePath))
      .add("fileType", record::textValue(fileType))
      .add("fileSize", fileSize)
      .add("fileHash", record::textValue(fileHash))
      .add("attachedAt", attachedAt ? record::textValue(RecordTime::toText(*attachedAt)) : Json(nullptr))
      .add("base64Data", record::textValue(base64Data))
      .add("mimeType", record::textValue(mimeType))
      .add("textContent", record::textValue(textContent))
      .add("additionalPages", std::move(pages));
  return json.take();
}

MessageAttachment MessageAttachment::fromJson(const Json &input) {
  const Json &json = record::requireObject(input, "MessageAttachment");
  MessageAttachment a;
  a.fileName = record::text(json, "fileName").value_or(QString());
  a.filePath = record::text(json, "filePath").value_or(QString());
  const QString storedType = record::text(json, "fileType").value_or(QString());

  // An empty path passes here, unlike in validate(), so stored records without a path still load.
  if (!a.filePath.isEmpty() && isUnsafePath(a.filePath))
    throw ArgumentError(QStringLiteral("MessageAttachment.fromJson: invalid file path in stored data"));

  const QString type = cleanedType(storedType);
  if (!type.isEmpty() && !allowedFileTypes().contains(type))
    throw ArgumentError(QStringLiteral("MessageAttachment.fromJson: disallowed file type \"%1\" in stored data").arg(storedType));
  // A type that cleans to nothing, such as "." or "", is kept as stored; otherwise the cleaned
  // form is kept, so "PNG" loads as "png".
  a.fileType = type.isEmpty() ? storedType : type;

  a.fileSize = readFileSize(json);
  // 0 passes here although createSecure() refuses it, so a record without a size loads with 0.
  if (a.fileSize < 0 || a.fileSize > kMaxFileSize)
    throw ArgumentError(QStringLiteral("MessageAttachment.fromJson: file size %1 out of valid range").arg(a.fileSize));

  a.fileHash = record::text(json, "fileHash");
  a.base64Data = record::text(json, "base64Data");
  a.mimeType = record::text(json, "mimeType");
  if (auto attached = record::text(json, "attachedAt")) a.attachedAt = RecordTime::parse(*attached);

  if (auto text = record::text(json, "textContent")) a.textContent = leftAtCodePoint(*text, kMaxTextContentLength);

  if (const Json *pages = record::find(json, "additionalPages")) {
    if (!pages->is_array())
      throw RecordTypeError(QStringLiteral("expected list under \"additionalPages\", found ") + record::kindName(*pages));
    QStringList kept;
    for (const Json &page : *pages) {
      // Only text entries are kept and counted; other entries are skipped, so more than ten
      // entries may be read before ten pages are kept.
      if (kept.size() >= kMaxAdditionalPages) break;
      if (page.is_string()) kept << utf8ToQString(page.get_ref<const std::string &>());
    }
    a.additionalPages = std::move(kept);
  }
  return a;
}

} // namespace orvel
