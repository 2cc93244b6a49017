#include "shell/app_state_settings_source.h"

#include "providers/app_state.h"

namespace orvel {

UserSettings AppStateSettingsSource::settings() const { return _state.settings(); }

QMetaObject::Connection AppStateSettingsSource::onChanged(QObject *context, std::function<void()> callback) {
  return QObject::connect(&_state, &AppState::changed, context, std::move(callback));
}

QCoro::Task<void> AppStateSettingsSource::updateSettings(UserSettings::Changes changes) {
  // Over the record the state holds now, not the one the page opened with.
  co_await _state.updateSettings(_state.settings().copyWith(changes));
}

} // namespace orvel
