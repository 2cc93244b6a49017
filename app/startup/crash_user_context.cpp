/*
 * Rebuilds the crash reporter's user record and "app_state" context from the application state,
 * once at construction and again on each change signal of the state. The user data holds its
 * booleans and the conversation count as strings, while the context keeps them as JSON booleans
 * and numbers; both name the current service. Nothing is set while the reporter is missing or
 * disabled, or after the state object is gone.
 */
#include "startup/crash_user_context.h"

#include "providers/app_state.h"

namespace orvel {

namespace {
// Gives the text "true" or "false", so the user data carries strings rather than JSON booleans.
std::string flag(bool on) { return on ? "true" : "false"; }
} // namespace

CrashUserContext::CrashUserContext(AppState &state, std::shared_ptr<CrashReporter> reporter, QObject *parent)
    : QObject(parent), _state(&state), _reporter(std::move(reporter)) {
  connect(&state, &AppState::changed, this, &CrashUserContext::update);
  update();
}

void CrashUserContext::update() {
  // _state is a QPointer and reads null once the AppState is destroyed, so a late call never
  // touches a dead object.
  if (!_state || !_reporter || !_reporter->isEnabled()) return;
  const AppState &state = *_state;
  const UserSettings &settings = state.settings();

  Json models = Json::array();
  for (const auto &record : state.configuredServices())
    if (record) models.push_back(record->name().toStdString());
  int conversations = 0;
  // Sums the sizes of every list in the conversation map; for example, lists of 3 and 2 give 5.
  for (const auto &[type, list] : state.conversations()) conversations += list.size();
  const std::shared_ptr<AIService> &current = state.currentService();
  // Counts as linked only when an address is present, is not empty and is verified.
  const bool emailLinked = settings.linkedEmail && !settings.linkedEmail->isEmpty() && settings.isEmailVerified;

  CrashUser user;
  user.data = Json{{"dark_mode", flag(settings.isDarkMode)},
                   {"email_linked", flag(emailLinked)},
                   {"services_configured", models},
                   {"active_service", current ? Json(current->name().toStdString()) : Json()},
                   {"conversation_count", std::to_string(conversations)}};
  _reporter->setUser(std::move(user));
  _reporter->setContext(QStringLiteral("app_state"),
                        Json{{"current_service", current ? current->name().toStdString() : std::string("none")},
                             {"dark_mode", settings.isDarkMode},
                             {"total_conversations", conversations},
                             {"has_error", state.errorMessage() && !state.errorMessage()->isEmpty()}});
}

} // namespace orvel
