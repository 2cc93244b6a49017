#pragma once
// What the settings page needs of the application state: the current
// settings, word when they change, and where each change goes. A change is
// only the fields the user changed, put over the record the state holds
// then: a page opened on settings that were not read yet never writes its
// stale copy over what has been read since. The application state
// implements it; tests fake it.
#include "models/user_settings.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

namespace orvel {

class SettingsSource {
public:
  virtual ~SettingsSource() = default;

  virtual UserSettings settings() const = 0;
  // Calls back (within context's life) when the settings may have changed.
  virtual QMetaObject::Connection onChanged(QObject *context, std::function<void()> callback) = 0;
  // Puts the changed fields over the current settings, at once (settings()
  // shows them on return), then stores them. Never fails towards the page:
  // storage failures are the state's to show.
  virtual QCoro::Task<void> updateSettings(UserSettings::Changes changes) = 0;
};

} // namespace orvel
