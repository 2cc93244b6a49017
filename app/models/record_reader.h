#pragma once
// Strict readers for one key of a stored record: a missing key or JSON null
// reads as none, a value of another kind throws RecordTypeError.
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace orvel::record {

// Throws RecordTypeError unless value is a JSON object.
const Json &requireObject(const Json &value, std::string_view what);

// The value under key, or nullptr when it is missing or null.
const Json *find(const Json &object, std::string_view key);

std::optional<QString> text(const Json &object, std::string_view key);
std::optional<bool> boolean(const Json &object, std::string_view key);
// Any number, as a real.
std::optional<double> number(const Json &object, std::string_view key);
// An integer; a real is truncated towards zero (saturating at the limits).
std::optional<qint64> truncatedInteger(const Json &object, std::string_view key);
// An integer only; a real throws.
std::optional<qint64> integer(const Json &object, std::string_view key);

// An integer, or a text holding one: decimal with an optional sign, or
// hexadecimal after "0x"; blanks around it are ignored. None otherwise.
std::optional<qint64> parseIntegerText(const QString &text);

// A real truncated towards zero, saturating at the limits of qint64.
qint64 truncateToInteger(double value);

// Name of a JSON value's kind for error texts ("number", "text", ...).
QString kindName(const Json &value);

} // namespace orvel::record
