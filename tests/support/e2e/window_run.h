#pragma once
// One run of the real Orvel_AI window on a private X display of a given
// size: the process, real X input into it and screenshots of the display.
// Every wait is for a condition the window's item dump shows, with a
// generous cap for a loaded machine.
#include "support/e2e/window_process.h"
#include "support/e2e/x_input.h"
#include "support/xvfb_server.h"

#include <QProcessEnvironment>
#include <QSize>
#include <QString>

#include <memory>

namespace orvel::test {

class WindowRun {
public:
  // env: the process's environment without the display (added here).
  WindowRun(QSize size, QProcessEnvironment env, QString shotDirectory);
  ~WindowRun();

  // Starts the process, sizes its window to the whole display and gives it
  // the keyboard; "" when ready, else what went wrong.
  QString start();

  WindowProcess &window() { return *_process; }
  XInput &input() { return *_input; }
  const QString &windowId() const { return _windowId; }
  QSize size() const { return _size; }
  // The X display's name (":12"), for tools of the test's own.
  QString displayName() const;

  // A left click on the middle of the first shown item of that name.
  bool click(const QString &name);
  bool clickAt(QPoint at) { return _input->click(_windowId, at); }
  // The display as <shotDirectory>/<name>.png.
  bool shot(const QString &name);

  // Everything the process wrote besides its item dumps.
  QString log() const { return _process ? _process->log() : QString(); }

private:
  QSize _size;
  QProcessEnvironment _env;
  QString _shotDirectory;
  std::unique_ptr<XvfbServer> _display;
  std::unique_ptr<WindowProcess> _process;
  std::unique_ptr<XInput> _input;
  QString _windowId;
};

// Home, past the onboarding pages of a first start (consent declined); false
// when home never shows.
bool reachHome(WindowRun &run);

} // namespace orvel::test
