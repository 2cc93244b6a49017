#include "support/e2e/window_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace orvel::test {

WindowRun::WindowRun(QSize size, QProcessEnvironment env, QString shotDirectory)
    : _size(size), _env(std::move(env)), _shotDirectory(std::move(shotDirectory)) {}

WindowRun::~WindowRun() {
  // A script error of the window's own QML (a delegate reading a model it
  // no longer has) fails the test that met it.
  if (_process) {
    static const QRegularExpression scriptError(
        QStringLiteral("^.*qrc:/qt/qml/Orvel/[^\\n]*(TypeError|ReferenceError|Cannot read property)[^\\n]*$"),
        QRegularExpression::MultilineOption);
    QStringList errors;
    for (auto it = scriptError.globalMatch(_process->log()); it.hasNext();) errors << it.next().captured(0);
    EXPECT_TRUE(errors.isEmpty()) << "QML script errors:\n" << errors.join('\n').toStdString();
  }
  _process.reset();
  _display.reset();
}

QString WindowRun::start() {
  _display = std::make_unique<XvfbServer>(_size);
  if (_display->name().isEmpty()) return _display->error();
  _env.insert("DISPLAY", _display->name());
  _env.insert("QT_QPA_PLATFORM", "xcb");
  _env.insert("ORVEL_DUMP_ITEMS", "1");
  // libxkbcommon-x11 hands strndup a buffer without a terminator, as
  // strndup allows; the strict check reads past it.
  if (_env.contains("ASAN_OPTIONS")) _env.insert("ASAN_OPTIONS", _env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
  _input = std::make_unique<XInput>(_display->name());
  // A loaded machine's display that answered its probe can still refuse the
  // app's first connection; the app then ends before it has touched
  // anything, and is started once more.
  for (int attempt = 0; attempt < 2 && _windowId.isEmpty(); ++attempt) {
    _process = std::make_unique<WindowProcess>(_env);
    if (!_process->start()) return QStringLiteral("Orvel_AI did not start");
    // Looked for in short rounds, reading the process's output between
    // them, until it shows or the process ends.
    QElapsedTimer timer;
    timer.start();
    while (_windowId.isEmpty() && _process->running() && timer.elapsed() < 90000) {
      _windowId = _input->findWindow(_process->pid(), 500);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!_windowId.isEmpty() || _process->running()) break;
    _process->waitExit(1000);
    if (!_process->log().contains(QLatin1String("could not connect to display"))) break;
  }
  if (_windowId.isEmpty()) {
    const int exit = _process->running() ? -2 : _process->waitExit(1000);
    return QStringLiteral("no window showed (exit %1): %2\nits output:\n%3").arg(exit).arg(_input->lastError(), _process->log());
  }
  if (!_input->resize(_windowId, _size)) return _input->lastError();
  if (!_input->focus(_windowId)) return _input->lastError();
  if (!_process->waitFor(
          [&] {
            const auto root = _process->item(QStringLiteral("rootView"));
            return root && root->rect.size() == _size;
          },
          60000))
    return QStringLiteral("the window did not take the display's size");
  return QString();
}

QString WindowRun::displayName() const { return _display ? _display->name() : QString(); }

bool WindowRun::click(const QString &name) {
  const auto item = _process->item(name);
  return item && clickAt(item->rect.center());
}

bool WindowRun::shot(const QString &name) {
  QDir().mkpath(_shotDirectory);
  QProcess grab;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", _display->name());
  if (env.contains("ASAN_OPTIONS")) env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
  grab.setProcessEnvironment(env);
  grab.start(QStringLiteral(ORVEL_GRAB_SCREEN_EXECUTABLE), {_shotDirectory + QLatin1Char('/') + name + ".png"});
  return grab.waitForFinished(30000) && grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0;
}

bool reachHome(WindowRun &run) {
  WindowProcess &w = run.window();
  for (int step = 0; step < 20; ++step) {
    if (!w.waitFor([&] { return w.item("homeScreen") || !w.itemsStartingWith("onboarding").empty(); }, 60000)) return false;
    if (w.item("homeScreen")) return w.waitFor([&] { return w.item("messageField").has_value(); });
    bool clicked = false;
    for (const char *name : {"declineButton", "nextButton"})
      if (!clicked && w.item(name)) clicked = run.click(name);
    if (!clicked) run.input().key("Return");
    w.waitFor([] { return true; });
  }
  return false;
}

} // namespace orvel::test
