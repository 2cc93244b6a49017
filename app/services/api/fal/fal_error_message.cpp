/*
 * Reduces the media service's error answers to a single line of text. It tries, in order, a
 * "detail" field (list, object or string), an "error" field (object or string) and a top-level
 * "message" string. If none gives text, it falls back to a status text. Fields set to null count
 * as missing throughout.
 */
#include "services/api/fal/fal_error_message.h"

#include "core/json.h"

#include <optional>

namespace orvel {

namespace {

QString serviceError(int status) {
  return QStringLiteral("Service error (status ") + QString::number(status) + QStringLiteral(")");
}

// A value as text: a string as it is, anything else in its JSON form.
QString asText(const Json &value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // Numbers and objects come out as their JSON dump; for example, 42 becomes "42".
  return QString::fromStdString(value.dump());
}

std::optional<QString> field(const Json &object, const char *name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return asText(*it);
}

bool present(const Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && !it->is_null();
}

} // namespace

QString extractFalErrorMessage(const Json &body, int status) {
  if (!body.is_object()) return serviceError(status);
  if (present(body, "detail")) {
    const Json &detail = body["detail"];
    // For example, {"detail":[{"msg":"bad prompt"}]} gives "bad prompt". A first item with neither
    // msg nor message gives "Validation error (status 422)" for status 422.
    if (detail.is_array() && !detail.empty()) {
      const Json &first = detail.front();
      if (first.is_object()) {
        if (auto msg = field(first, "msg")) return *msg;
        if (auto message = field(first, "message")) return *message;
      }
      return QStringLiteral("Validation error (status ") + QString::number(status) + QStringLiteral(")");
    }
    if (detail.is_object()) {
      if (auto msg = field(detail, "msg")) return *msg;
      if (auto message = field(detail, "message")) return *message;
      return serviceError(status);
    }
    // A detail of any other type, or an empty list, falls through to the "error" and "message"
    // checks.
    if (detail.is_string()) return asText(detail);
  }
  if (present(body, "error")) {
    const Json &error = body["error"];
    // An error object without a message yields the status text.
    if (error.is_object()) return field(error, "message").value_or(serviceError(status));
    if (error.is_string()) return asText(error);
  }
  // A top-level message counts only when it is a string.
  if (const auto it = body.find("message"); it != body.end() && it->is_string()) return asText(*it);
  return serviceError(status);
}

QString falFailedAnswerText(const QByteArray &body, int status) {
  // Bounded like every answer from the network: a hostile body nests no deeper than the reader allows.
  if (const std::optional<Json> decoded = parseJson(std::string_view(body.constData(), std::size_t(body.size()))))
    return extractFalErrorMessage(*decoded, status);
  const QString raw = QString::fromUtf8(body);
  // A 250-character body becomes its first 200 characters plus one ellipsis character, 201 in all.
  if (raw.size() > 200) return raw.left(200) + QString(QChar(0x2026));
  return raw;
}

} // namespace orvel
