/*
 * Reads single keys out of stored JSON objects with strict kind checks and builds the error texts
 * for mismatches. Every typed reader starts with find(), so a missing key and an explicit null
 * both read as none, and a value of the wrong kind throws RecordTypeError naming the key, the
 * expected kind and kindName() of what was found. The integer readers share truncatedInteger()'s
 * saturation rules.
 */
#include "models/record_reader.h"
#include "core/utf8_text.h"

#include "models/record_type_error.h"

#include <cmath>
#include <limits>

namespace orvel::record {

namespace {

[[noreturn]] void wrongKind(std::string_view key, const char *expected, const Json &found) {
  throw RecordTypeError(QStringLiteral("expected %1 under \"%2\", found %3")
                            .arg(QLatin1String(expected), QString::fromUtf8(key.data(), qsizetype(key.size())), kindName(found)));
}

} // namespace

// Both integer kinds report as "integer" and arrays as "list"; the default branch covers any other
// value type.
QString kindName(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null: return QStringLiteral("null");
  case Json::value_t::object: return QStringLiteral("object");
  case Json::value_t::array: return QStringLiteral("list");
  case Json::value_t::string: return QStringLiteral("text");
  case Json::value_t::boolean: return QStringLiteral("boolean");
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned: return QStringLiteral("integer");
  case Json::value_t::number_float: return QStringLiteral("real");
  default: return QStringLiteral("value");
  }
}

const Json &requireObject(const Json &value, std::string_view what) {
  if (!value.is_object())
    throw RecordTypeError(
        QStringLiteral("%1 is %2, not an object").arg(QString::fromUtf8(what.data(), qsizetype(what.size())), kindName(value)));
  return value;
}

const Json *find(const Json &object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<QString> text(const Json &object, std::string_view key) {
  const Json *v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongKind(key, "text", *v);
  return utf8ToQString(v->get_ref<const std::string &>());
}

std::optional<bool> boolean(const Json &object, std::string_view key) {
  const Json *v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongKind(key, "boolean", *v);
  return v->get<bool>();
}

std::optional<double> number(const Json &object, std::string_view key) {
  const Json *v = find(object, key);
  if (!v) return std::nullopt;
  // Integers pass too, converted to double, so ones beyond 2^53 can lose precision.
  if (!v->is_number()) wrongKind(key, "number", *v);
  return v->get<double>();
}

qint64 truncateToInteger(double value) {
  // The literal becomes 2^63 as a double, so these comparisons catch every value outside qint64
  // before the cast. Example: 3.9 gives 3, -3.9 gives -3, 1e19 gives the maximum.
  constexpr double kMax = 9223372036854775807.0;
  if (std::isnan(value)) return 0;
  if (value >= kMax) return std::numeric_limits<qint64>::max();
  if (value <= -kMax) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(std::trunc(value));
}

std::optional<qint64> truncatedInteger(const Json &object, std::string_view key) {
  const Json *v = find(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<quint64>();
    return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
  }
  if (v->is_number_integer()) return v->get<qint64>();
  if (v->is_number_float()) return truncateToInteger(v->get<double>());
  // wrongKind() never returns, so no return follows.
  wrongKind(key, "number", *v);
}

std::optional<qint64> integer(const Json &object, std::string_view key) {
  const Json *v = find(object, key);
  if (!v) return std::nullopt;
  // Reals are refused here; the value is then read through truncatedInteger(), so an unsigned
  // value above the qint64 range saturates the same way.
  if (!v->is_number_integer()) wrongKind(key, "integer", *v);
  return truncatedInteger(object, key);
}

std::optional<qint64> parseIntegerText(const QString &input) {
  QString text = input.trimmed();
  if (text.isEmpty()) return std::nullopt;
  bool negative = false;
  if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
    negative = text.startsWith(QLatin1Char('-'));
    text.remove(0, 1);
  }
  int base = 10;
  // "0x" is matched in either case and only after the sign, so "-0x1F" gives -31 while "0x-1F" is
  // refused.
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    text.remove(0, 2);
  }
  if (text.isEmpty()) return std::nullopt;
  // Every remaining character must be a digit of the base, so inner blanks or a second sign give
  // none.
  for (QChar c : text) {
    const bool ok = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9')) : isxdigit(c.unicode()) && c.unicode() < 128;
    if (!ok) return std::nullopt;
  }
  bool ok = false;
  const quint64 magnitude = text.toULongLong(&ok, base);
  if (!ok) return std::nullopt;
  if (negative) {
    // The negative range reaches one further: "-9223372036854775808" has magnitude 2^63 and wraps
    // to the qint64 minimum.
    if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1) return std::nullopt;
    return qint64(0 - magnitude);
  }
  if (magnitude > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
  return qint64(magnitude);
}

} // namespace orvel::record
