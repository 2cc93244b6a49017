#pragma once
// A private Xvfb server for one test suite, and the few things the host's
// tests do to a window on it as a window manager or the keyboard would.
#include "support/xvfb_server.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace orvel::test {

class X11TestDisplay {
public:
  X11TestDisplay();
  ~X11TestDisplay();
  X11TestDisplay(const X11TestDisplay &) = delete;
  X11TestDisplay &operator=(const X11TestDisplay &) = delete;

  // ":N", or empty when the server did not start (error() says why).
  const QString &name() const { return _name; }
  const QString &error() const { return _error; }

  // The window manager's close button: WM_PROTOCOLS / WM_DELETE_WINDOW.
  bool closeWindow(std::uint32_t window);
  // Focuses the window and types Ctrl+Q into it.
  bool pressCtrlQ(std::uint32_t window);
  bool setGeometry(std::uint32_t window, const QRect &geometry);
  // Maps a window of the test's own at geometry, above every other; 0 when
  // it could not.
  std::uint32_t openWindowOnTop(const QRect &geometry);
  // Whether window is the topmost shown one of the screen's top-level windows.
  bool isOnTop(std::uint32_t window);

private:
  std::uint32_t atom(const char *name);

  XvfbServer _server;
  QString _name;
  QString _error;
  xcb_connection_t *_connection = nullptr;
};

} // namespace orvel::test
