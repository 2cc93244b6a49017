/*
 * Builds the error texts users see. The per-provider detail functions decode a failed answer's
 * body once, find its "error" member and that member's "message" through errorParts, and print the
 * values with looseJsonText. mapProviderFailure reads a failure's text and replaces time-outs and
 * 401, 429 and 400 markers with fixed wording. The streamed flag and the provider's rules choose
 * the variant.
 */
#include "services/api/provider_errors.h"

#include "services/api/sse_json.h"

namespace orvel {

// This recurses through nested values and prints strings without quotes. For example,
// {"a":["x","y"]} prints as "{a: [x, y]}".
QString looseJsonText(const Json &value) {
  if (value.is_string()) return sse::text(value);
  if (value.is_object()) {
    QString out = QStringLiteral("{");
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += QStringLiteral(", ");
      first = false;
      out += QString::fromStdString(it.key()) + QStringLiteral(": ") + looseJsonText(it.value());
    }
    return out + QStringLiteral("}");
  }
  if (value.is_array()) {
    QString out = QStringLiteral("[");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += QStringLiteral(", ");
      out += looseJsonText(value[i]);
    }
    return out + QStringLiteral("]");
  }
  return QString::fromStdString(scalarText(value));
}

QString firstChars(const QString &text, int n, bool ellipsis) {
  // The ellipsis is added only when the text is cut. For example, a 250-character text with n=200
  // gives 200 characters plus "..." when asked.
  if (text.size() <= n) return text;
  return text.left(n) + (ellipsis ? QStringLiteral("...") : QString());
}

namespace {

std::optional<Json> decode(const QString &body) {
  const QByteArray utf8 = body.toUtf8();
  return parseJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// "message" of an "error" object, the "error" text, or none.
struct ErrorParts {
  const Json *error = nullptr;
  const Json *message = nullptr; // when error is an object
};

ErrorParts errorParts(const Json &decoded) {
  ErrorParts parts;
  parts.error = sse::member(decoded, "error");
  if (parts.error && parts.error->is_object()) parts.message = sse::member(*parts.error, "message");
  return parts;
}

// OpenAI and Perplexity read the same way.
QString chatCompletionsDetail(const QString &body) {
  // An undecodable body gives its first 200 characters with no ellipsis. An error object whose
  // message is missing or null gives the whole body, a string error gives that text, and anything
  // else gives the whole body.
  auto decoded = decode(body);
  if (!decoded) return firstChars(body, 200);
  const ErrorParts parts = errorParts(*decoded);
  if (parts.error && parts.error->is_object()) {
    return sse::isAbsent(parts.message) ? body : looseJsonText(*parts.message);
  }
  if (parts.error && parts.error->is_string()) return sse::text(*parts.error);
  return body;
}

} // namespace

QString claudeErrorDetail(const QString &body) {
  auto decoded = decode(body);
  // Unlike the chat-completions reading, an undecodable body is returned whole, and a decodable
  // body without a usable error is printed loosely as a whole.
  if (!decoded) return body;
  const ErrorParts parts = errorParts(*decoded);
  if (parts.error && parts.error->is_object() && !sse::isAbsent(parts.message)) return looseJsonText(*parts.message);
  if (parts.error && parts.error->is_string()) return sse::text(*parts.error);
  return looseJsonText(*decoded);
}

QString openAIErrorDetail(const QString &body) { return chatCompletionsDetail(body); }
QString perplexityErrorDetail(const QString &body) { return chatCompletionsDetail(body); }

QString geminiErrorDetail(const QString &body, bool streamed) {
  auto decoded = decode(body);
  // A missing or unusable error yields "Unknown error" here, never the body.
  if (!decoded) return firstChars(body, 200, streamed);
  const ErrorParts parts = errorParts(*decoded);
  if (parts.error && parts.error->is_string()) return sse::text(*parts.error);
  if (parts.error && parts.error->is_object()) {
    return sse::isAbsent(parts.message) ? QStringLiteral("Unknown error") : looseJsonText(*parts.message);
  }
  return QStringLiteral("Unknown error");
}

QString claudeStreamErrorDetail(const Json &event) {
  const Json *error = sse::member(event, "error");
  if (sse::isAbsent(error)) return QStringLiteral("unknown error");
  // member returns nullptr for a non-object, so a string or number error skips both lookups and is
  // printed itself.
  if (const Json *message = sse::member(*error, "message"); !sse::isAbsent(message)) return looseJsonText(*message);
  if (const Json *type = sse::member(*error, "type"); !sse::isAbsent(type)) return looseJsonText(*type);
  return looseJsonText(*error);
}

std::exception_ptr mapProviderFailure(const std::exception_ptr &error, bool streamed, FailureMappingRules rules) {
  const QString text = errorText(error);
  auto withMarker = [&text](const QString &message, const char *code) {
    const QString marker = QStringLiteral("(%1)").arg(QLatin1String(code));
    // Each call comes after the text was found to hold the marker, so the result is the fixed text
    // plus the marker, for example "Rate limit exceeded - please wait a moment and try again
    // (429)".
    return std::make_exception_ptr(Exception(text.contains(marker) ? message + QLatin1Char(' ') + marker : message));
  };
  // The match is case-sensitive, so "Request timeout after 90 seconds" matches and a capitalized
  // "Timeout" alone does not.
  if ((rules.timeoutByClass && errorIs<TimeoutException>(error)) || text.contains(QLatin1String("timeout"))) {
    return std::make_exception_ptr(Exception(streamed
                                                 ? QStringLiteral("Stream timeout - please check your internet connection")
                                                 : QStringLiteral("Connection timeout - please check your internet connection")));
  }
  // Decided by the status marker "(NNN)" that HTTP failures carry, never by
  // the digits anywhere in the text: a port or a byte count may hold them.
  if (text.contains(QLatin1String("(401)"))) {
    return withMarker(QStringLiteral("Authentication failed. Please sign out and sign back in, or check your API key"), "401");
  }
  // 401 is checked first, so a text holding both "(401)" and "(429)" maps to authentication.
  if (text.contains(QLatin1String("(429)"))) {
    return withMarker(QStringLiteral("Rate limit exceeded - please wait a moment and try again"), "429");
  }
  if (rules.mapBadRequest && text.contains(QLatin1String("(400)"))) {
    return withMarker(QStringLiteral("Invalid request - the model may not be available"), "400");
  }
  // Anything unmatched is returned as the same exception, unchanged.
  return error;
}

} // namespace orvel
