#pragma once
// Keeps the crash reports' user and "app_state" context in step with the
// application state: on every change of the state (while reporting is
// enabled) the user (no id; dark mode, linked e-mail, the models, the
// active one, the number of conversations) and the context are set anew.
// Cheap enough for the state's streaming notifications (every 16 ms).
#include "platform/crash/crash_reporter.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace orvel {

class AppState;

class CrashUserContext : public QObject {
  Q_OBJECT

public:
  // Follows the state for as long as both live; sets the context once now.
  CrashUserContext(AppState &state, std::shared_ptr<CrashReporter> reporter, QObject *parent = nullptr);

  void update();

private:
  QPointer<AppState> _state;
  std::shared_ptr<CrashReporter> _reporter;
};

} // namespace orvel
