#pragma once
// What the keyring item of a store key holds: either the value itself or a
// reference to the sealed file that holds a large value.
//
// A reference is the marker character U+0001, "sealed-file:" and a small
// JSON object (file name, UTF-8 length and SHA-256 of the value). A value
// that itself begins with U+0001 is stored with one more U+0001 in front,
// so no value, whatever it looks like, is ever taken for a reference; values
// written before references existed read as they are (none began with the
// marker).
#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace orvel {

class KeyringRecord {
public:
  struct FileRef {
    QString fileName;
    qint64 length = 0; // UTF-8 bytes of the value
    QByteArray sha256; // of the value's UTF-8 bytes, 32 raw bytes
    bool operator==(const FileRef &) const = default;
  };
  using Content = std::variant<QString, FileRef>;

  KeyringRecord() = delete;

  static QString forValue(const QString &value);
  static QString forFile(const FileRef &ref);
  // None for a record that carries the reference marker but does not parse.
  static std::optional<Content> parse(const QString &text);
};

} // namespace orvel
