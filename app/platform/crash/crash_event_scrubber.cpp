/*
 * Scrubs a crash event in place before it is sent. isSensitive matches a lower-cased key by
 * substring against a fixed word list. sanitizeValue rebuilds a JSON tree, redacting values under
 * matching keys and passing every string through ErrorSanitizer. sanitizeEvent applies these to
 * the request, contexts, breadcrumbs, message and exception values. Spans, tags, user and
 * exception frames are not changed.
 */
#include "platform/crash/crash_event_scrubber.h"

#include "utils/error_sanitizer.h"

#include <array>

namespace orvel {

namespace {
const std::string kRedacted = "[REDACTED]";

QString scrub(const QString &text) { return ErrorSanitizer::sanitizeError(text); }
} // namespace

bool CrashEventScrubber::isSensitive(const QString &lowerKey) {
  static const std::array<QLatin1String, 14> words = {
      QLatin1String("authorization"), QLatin1String("api-key"), QLatin1String("api_key"), QLatin1String("apikey"),
      QLatin1String("token"), QLatin1String("secret"), QLatin1String("password"), QLatin1String("credential"),
      QLatin1String("prompt"), QLatin1String("message"), QLatin1String("content"),
      // Attestation tokens, cookies and session ids authenticate as well.
      QLatin1String("x-firebase-appcheck"), QLatin1String("cookie"), QLatin1String("session")};
  // This is a substring test, so "x-api-key" matches "api-key" and "messagecount" matches
  // "message". A key that is not lower-cased, such as "Authorization", matches nothing.
  for (const auto &word : words)
    if (lowerKey.contains(word)) return true;
  return false;
}

Json CrashEventScrubber::sanitizeValue(const Json &value) {
  // Strings are scrubbed wherever they sit, as array items or under keys that are not sensitive.
  if (value.is_string()) return toJson(scrub(toQString(value.get<std::string>())));
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto &[key, item] : value.items()) {
      // The key is kept and the whole value is replaced. For example, {"session": {...}} becomes
      // {"session": "[REDACTED]"}.
      if (isSensitive(toQString(key).toLower())) out[key] = kRedacted;
      else out[key] = sanitizeValue(item);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto &item : value) out.push_back(sanitizeValue(item));
    return out;
  }
  // Numbers, bools and null pass through unchanged.
  return value;
}

void CrashEventScrubber::sanitizeEvent(CrashEvent &event) {
  if (event.request) {
    const CrashRequest &old = *event.request;
    CrashRequest request;
    request.url = scrub(old.url);
    for (const auto &[name, value] : old.headers)
      request.headers.emplace_back(name, isSensitive(name.toLower()) ? QString::fromStdString(kRedacted) : value);
    // An empty env keeps the new request's default empty object.
    if (!old.env.empty()) request.env = sanitizeValue(old.env);
    request.fragment = scrub(old.fragment);
    // Method, query, body, cookies and everything else are dropped.
    event.request = std::move(request);
  }

  if (event.contexts.is_object()) {
    Json contexts = Json::object();
    // The top-level context names are not tested for sensitivity, only the keys nested inside
    // them. A context named "session" is kept, and its contents are sanitized.
    for (const auto &[name, value] : event.contexts.items()) contexts[name] = sanitizeValue(value);
    event.contexts = std::move(contexts);
  }

  for (auto &crumb : event.breadcrumbs) {
    crumb.message = scrub(crumb.message);
    // Empty breadcrumb data is left as it is.
    if (!crumb.data.empty()) crumb.data = sanitizeValue(crumb.data);
  }

  if (event.message) event.message = scrub(*event.message);
  // Only the value text is scrubbed; the exception type and frames stay as they are.
  for (auto &exception : event.exceptions) exception.value = scrub(exception.value);
}

} // namespace orvel
