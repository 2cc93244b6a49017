/*
 * Turns the application state's events into crash-reporter calls. Each method first checks
 * enabled(), which needs a reporter that reports itself active, and does nothing otherwise.
 * Failures go through captureException with an error_type tag naming the step; successes and
 * navigation go in as breadcrumbs; a settings change replaces the report's user. The send failure
 * is the only path that rebuilds the error: its text is scrubbed by ErrorSanitizer and wrapped in
 * a new runtime_error, and its context map is scrubbed too.
 */
#include "providers/app_state_reporting.h"

#include "models/user_settings.h"
#include "platform/crash/crash_reporter.h"
#include "utils/error_sanitizer.h"

namespace orvel {

namespace {

// Json values here are std::string, and toStdString gives UTF-8.
std::string text(const QString &s) { return s.toStdString(); }

// The name of the error's type, for the breadcrumb (never its message).
QString typeNameOf(const std::exception_ptr &error) {
  // Rethrowing is the only way to look inside an exception_ptr; a null pointer skips the throw and
  // falls through to "unknown".
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception &e) {
    // typeid on the caught reference gives the dynamic type, so a subclass reports its own name;
    // the exact text of name() is implementation-defined.
    return QString::fromLatin1(typeid(e).name());
  } catch (...) {}
  // Anything thrown that is not a std::exception also ends here as "unknown".
  return QStringLiteral("unknown");
}

} // namespace

// Evaluated on every call, so a reporter that becomes inactive stops the reporting from that call
// on.
bool AppStateReporting::enabled() const { return _reporter && _reporter->isActive(); }

CrashTransaction AppStateReporting::startInitialization() const {
  if (!enabled()) return CrashTransaction();
  return _reporter->startTransaction(QStringLiteral("app_state_init"), QStringLiteral("initialization"));
}

void AppStateReporting::initialized(qsizetype services, qsizetype conversations) const {
  if (!enabled()) return;
  _reporter->addBreadcrumb(QStringLiteral("AppState initialized successfully"), QStringLiteral("state"), CrashLevel::Info,
                           Json{{"services_count", services}, {"conversations_count", conversations}});
}

void AppStateReporting::initializationFailed(const std::exception_ptr &error) const {
  if (!enabled()) return;
  _reporter->captureException(error, {{QStringLiteral("error_type"), QStringLiteral("initialization")}}, CrashLevel::Warning);
}

void AppStateReporting::sendFailed(const std::exception_ptr &error, const Json &context, const QString &service) const {
  if (!enabled()) return;
  // The scrubbed text, never the error object, goes out.
  const std::runtime_error scrubbed(text(ErrorSanitizer::sanitizeError(error)));
  _reporter->captureException(scrubbed, {{QStringLiteral("error_type"), QStringLiteral("message_send")}}, CrashLevel::Error,
                              Json{{"message_context", ErrorSanitizer::sanitizeMap(context)}});
  _reporter->addBreadcrumb(
      QStringLiteral("Message send failed"), QStringLiteral("api"), CrashLevel::Error,
      ErrorSanitizer::sanitizeMap(Json{{"service", text(service)}, {"error_type", text(typeNameOf(error))}}));
}

void AppStateReporting::conversationStartFailed(const std::exception_ptr &error, const QString &serviceType,
                                                const QString &serviceName, bool hasApiKey) const {
  if (!enabled()) return;
  _reporter->captureException(
      error,
      {{QStringLiteral("error_type"), QStringLiteral("conversation_start")}, {QStringLiteral("service_type"), serviceType}},
      CrashLevel::Error,
      Json{{"conversation_context",
            {{"storage_type", "secure_storage"}, {"service_name", text(serviceName)}, {"has_api_key", hasApiKey}}}});
}

void AppStateReporting::ensureConversationFailed(const std::exception_ptr &error) const {
  if (!enabled()) return;
  _reporter->captureException(error, {{QStringLiteral("error_type"), QStringLiteral("ensure_conversation")}},
                              CrashLevel::Warning);
}

void AppStateReporting::switchedConversation(const QString &id, const QString &serviceType, qsizetype messages,
                                             bool pinned) const {
  if (!enabled()) return;
  _reporter->addBreadcrumb(
      QStringLiteral("Switched conversation"), QStringLiteral("navigation"), CrashLevel::Info,
      Json{{"conversation_id", text(id)}, {"ai_service", text(serviceType)}, {"message_count", messages}, {"is_pinned", pinned}});
}

void AppStateReporting::settingsStored(const QString &userId, const UserSettings &settings, int keyedServices) const {
  if (!enabled()) return;
  CrashUser user;
  user.id = userId;
  // All three must hold: an address present, non-empty and verified; an unverified address reports
  // "false".
  const bool linked = settings.linkedEmail && !settings.linkedEmail->isEmpty() && settings.isEmailVerified;
  // The user data are all strings: 3 keyed services become "3", booleans become "true" or "false".
  user.data = Json{{"dark_mode", settings.isDarkMode ? "true" : "false"},
                   {"has_api_keys", std::to_string(keyedServices)},
                   {"email_linked", linked ? "true" : "false"}};
  _reporter->setUser(user);
}

} // namespace orvel
