#include "core/json.h"

namespace orvel {

std::optional<Json> parseJson(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parseJson(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  return parseJson(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::optional<Json> parseJsonObject(std::string_view text) {
  auto value = parseJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<Json> parseJsonObject(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  return parseJsonObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::string toJsonText(const Json &value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QString toJsonQString(const Json &value) { return QString::fromStdString(toJsonText(value)); }

std::string scalarText(const Json &value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return toJsonText(value);
}

std::optional<QString> jsonString(const Json &object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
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
