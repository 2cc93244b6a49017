/*
 * Tracks the window's active state and counts each activation after the first as a resume.
 */
#include "startup/app_resume_watcher.h"

namespace orvel {

AppResumeWatcher::AppResumeWatcher(QWindow &window, std::function<void()> onResume, QObject *parent)
    : QObject(parent), _window(&window), _onResume(std::move(onResume)) {
  _wasActive = window.isActive();
  _activeOnce = _wasActive;
  connect(&window, &QWindow::activeChanged, this, &AppResumeWatcher::_activeChanged);
}

void AppResumeWatcher::_activeChanged() {
  if (!_window) return;
  const bool active = _window->isActive();
  // A signal that brings no real change is ignored.
  if (active == _wasActive) return;
  _wasActive = active;
  if (!active) return;
  // If the window started inactive, its first activation is the launch, so it only arms the
  // watcher.
  if (!_activeOnce) {
    _activeOnce = true;
    return;
  }
  ++_resumes;
  if (_onResume) _onResume();
}

} // namespace orvel
