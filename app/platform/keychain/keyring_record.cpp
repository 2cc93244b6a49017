/*
 * Encodes and decodes keyring item text by the marker rules. Plain values pass through unchanged,
 * and values starting with the marker gain a second one. File references are written as marker,
 * tag and JSON, and parsed back with each field type-checked.
 */
#include "platform/keychain/keyring_record.h"

#include "core/json.h"

namespace orvel {

namespace {
constexpr QChar kMarker(0x0001);
const QString kFileTag = QStringLiteral("sealed-file:");
} // namespace

QString KeyringRecord::forValue(const QString &value) {
  if (!value.startsWith(kMarker)) return value;
  return kMarker + value;
}

QString KeyringRecord::forFile(const FileRef &ref) {
  const Json record{{"file", ref.fileName.toStdString()}, {"length", ref.length}, {"sha256", ref.sha256.toHex().toStdString()}};
  return kMarker + kFileTag + toJsonQString(record);
}

std::optional<KeyringRecord::Content> KeyringRecord::parse(const QString &text) {
  if (!text.startsWith(kMarker)) return Content(text);
  // A doubled marker is an escaped value: dropping one marker gives back the text forValue was
  // handed.
  if (text.size() > 1 && text[1] == kMarker) return Content(text.mid(1));
  if (!QStringView(text).mid(1).startsWith(kFileTag)) return Content(text); // an old value stored as it was
  const std::optional<Json> record = parseJsonObject(text.mid(1 + kFileTag.size()));
  if (!record) return std::nullopt;
  const auto file = record->find("file"), length = record->find("length"), hash = record->find("sha256");
  if (file == record->end() || !file->is_string() || length == record->end() || !length->is_number_integer() ||
      hash == record->end() || !hash->is_string())
    return std::nullopt;
  FileRef ref{QString::fromStdString(file->get<std::string>()), length->get<qint64>(),
              QByteArray::fromHex(QByteArray::fromStdString(hash->get<std::string>()))};
  // A negative length, or a hash that does not decode to exactly 32 bytes, makes the record
  // unreadable (none) rather than a value.
  if (ref.length < 0 || ref.sha256.size() != 32) return std::nullopt;
  return Content(std::move(ref));
}

} // namespace orvel
