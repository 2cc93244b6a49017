#pragma once
// Calls back when the application comes back to the foreground: the window
// becomes active again after it was active once before. The first
// activation is the start, not a return.
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

namespace orvel {

class AppResumeWatcher : public QObject {
  Q_OBJECT

public:
  AppResumeWatcher(QWindow &window, std::function<void()> onResume, QObject *parent = nullptr);

  int resumeCount() const { return _resumes; }

private:
  void _activeChanged();

  QPointer<QWindow> _window;
  std::function<void()> _onResume;
  bool _wasActive = false;
  bool _activeOnce = false;
  int _resumes = 0;
};

} // namespace orvel
