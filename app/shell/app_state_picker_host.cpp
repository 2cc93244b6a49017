/*
 * Passes each picker request through to the application state. Reads return what the state holds
 * now, and the two updates await the state's own coroutines.
 */
#include "shell/app_state_picker_host.h"

#include "providers/app_state.h"

namespace orvel {

QList<std::shared_ptr<AIService>> AppStatePickerHost::services() const { return _state.configuredServices(); }
std::shared_ptr<AIService> AppStatePickerHost::currentService() const { return _state.currentService(); }
UserSettings AppStatePickerHost::settings() const { return _state.settings(); }
void AppStatePickerHost::setCurrentService(std::shared_ptr<AIService> service) { _state.setCurrentService(std::move(service)); }

QCoro::Task<void> AppStatePickerHost::updateService(std::shared_ptr<AIService> service) {
  // A null service is dropped without touching the state, because the state's update is given the
  // dereferenced record.
  if (!service) co_return;
  co_await _state.updateService(*service);
}

QCoro::Task<void> AppStatePickerHost::updateSettings(UserSettings settings) {
  co_await _state.updateSettings(std::move(settings));
}

// The state itself is the object whose signals tell the picker that something changed.
QObject *AppStatePickerHost::changeNotifier() { return &_state; }

} // namespace orvel
