/*
 * Runs the application under test inside its own Xvfb display of a fixed size and drives it from
 * the test. start brings up the display, launches the process with an environment aimed at that
 * display, finds its window by process id, resizes and focuses it, and then waits until the
 * process reports a root item of the display's size. click and shot need start to have succeeded,
 * because they use the process's item list and the display name. The destructor stops the process
 * before the display it draws on.
 */
#include "ui/e2e/window_run.h"

#include <QDir>
#include <QProcess>

namespace orvel::test {

WindowRun::WindowRun(QSize size, QProcessEnvironment env, QString shotDirectory)
    : _size(size), _env(std::move(env)), _shotDirectory(std::move(shotDirectory)) {}

WindowRun::~WindowRun() {
  // The process goes first so the application is not left running against an X server that has
  // already been shut down.
  _process.reset();
  _display.reset();
}

QString WindowRun::start() {
  _display = std::make_unique<XvfbServer>(_size);
  // An empty display name marks a failed server. Its error text becomes start's result: a
  // non-empty string means failure and an empty one means success.
  if (_display->name().isEmpty()) return _display->error();
  // These entries go into _env before WindowProcess is built from it, so the child sees the new
  // display and platform.
  _env.insert("DISPLAY", _display->name());
  _env.insert("QT_QPA_PLATFORM", "xcb");
  _env.insert("ORVEL_DUMP_ITEMS", "1");
  // libxkbcommon-x11 hands strndup a buffer without a terminator, as
  // strndup allows; the strict check reads past it.
  if (_env.contains("ASAN_OPTIONS")) _env.insert("ASAN_OPTIONS", _env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
  _process = std::make_unique<WindowProcess>(_env);
  _input = std::make_unique<XInput>(_display->name());
  if (!_process->start()) return QStringLiteral("Orvel_AI did not start");
  _windowId = _input->findWindow(_process->pid());
  if (_windowId.isEmpty()) return QStringLiteral("no window showed: ") + _input->lastError();
  if (!_input->resize(_windowId, _size)) return _input->lastError();
  if (!_input->focus(_windowId)) return _input->lastError();
  // Waits up to 60000 ms for rootView's rect to match the requested size, which shows the resize
  // reached the application's own layout and not only the X window.
  if (!_process->waitFor([&] {
        const auto root = _process->item(QStringLiteral("rootView"));
        return root && root->rect.size() == _size;
      }, 60000))
    return QStringLiteral("the window did not take the display's size");
  return QString();
}

bool WindowRun::click(const QString &name) {
  const auto item = _process->item(name);
  // Clicks the centre of the named item's rect, and returns false when no item has that name.
  return item && clickAt(item->rect.center());
}

bool WindowRun::shot(const QString &name) {
  QDir().mkpath(_shotDirectory);
  QProcess grab;
  // The grabber gets the system environment rather than _env, with only DISPLAY pointed at this
  // run's server.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", _display->name());
  if (env.contains("ASAN_OPTIONS")) env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
  grab.setProcessEnvironment(env);
  grab.start(QStringLiteral(ORVEL_GRAB_SCREEN_EXECUTABLE), {_shotDirectory + QLatin1Char('/') + name + ".png"});
  // Success needs all three: the grab finished within 30 s, exited normally, and exited with code
  // 0. A crash or a non-zero code gives false.
  return grab.waitForFinished(30000) && grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0;
}

} // namespace orvel::test
