/*
 * Parses, writes and reads the records' JSON. Parsing first scans for lone surrogate escapes and,
 * if there are any, parses a mended copy instead. The text then goes to the parser that limits
 * depth, and the QString overloads convert to UTF-8 first. The typed readers return none for a
 * non-object, a missing key or a value of another kind.
 */
#include "core/json.h"
#include "core/utf8_text.h"

#include "bounded_json_builder.h"

namespace orvel {

namespace {

// The code unit of a "\uXXXX" escape starting at pos, or -1.
int escapedUnit(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view text) {
  std::optional<std::string> out;
  std::size_t pos = 0;
  while ((pos = text.find('\\', pos)) != std::string_view::npos) {
    const int unit = escapedUnit(text, pos);
    if (unit < 0) {
      pos += 2; // any other escape, "\\" included
      continue;
    }
    if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, pos + 6))) {
      pos += 12;
      continue;
    }
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      // The copy is made at the first lone escape only, so a text needing no change returns none.
      if (!out) out.emplace(text);
      out->replace(pos, 6, "\\ufffd"); // the same length, so positions hold
    }
    pos += 6;
  }
  return out;
}

std::optional<Json> parseJson(std::string_view text) {
  if (const std::optional<std::string> mended = replaceLoneSurrogateEscapes(text))
    return parseJson(std::string_view(*mended)); // holds no lone escape now
  Json value;
  if (!bounded_json::parse(text, value, bounded_json::kMaxDepth)) return std::nullopt;
  return value;
}

std::optional<Json> parseJson(const QString &text) {
  const QByteArray utf8 = toUtf8Bytes(text);
  return parseJson(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::optional<Json> parseJsonObject(std::string_view text) {
  auto value = parseJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<Json> parseJsonObject(const QString &text) {
  const QByteArray utf8 = toUtf8Bytes(text);
  return parseJsonObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::string toJsonText(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

QString toQString(const std::string &text) { return utf8ToQString(text); }

QString toJsonQString(const Json &value) { return utf8ToQString(toJsonText(value)); }

std::string scalarText(const Json &value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Numbers, null, arrays and objects fall back to compact JSON text, e.g. 3 becomes "3" and null
  // becomes "null".
  return toJsonText(value);
}

std::optional<QString> jsonString(const Json &object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  // get_ref reads the stored string without copying it before conversion.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return utf8ToQString(it->get_ref<const std::string &>());
}

std::optional<bool> jsonBool(const Json &object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<qint64> jsonInt(const Json &object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  // Only integer kinds pass, so 2.0 gives none here while jsonNumber accepts it.
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<qint64>();
}

std::optional<double> jsonNumber(const Json &object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

} // namespace orvel
