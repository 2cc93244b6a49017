#pragma once
// A private Xvfb server of a given size, up and taking clients once built:
// for one run of the real window, or one suite of the host's tests.
#include <QProcess>
#include <QSize>
#include <QString>

namespace orvel::test {

class XvfbServer {
public:
  explicit XvfbServer(QSize size);
  ~XvfbServer();
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;

  // ":N", or empty when the server did not start (error() says why).
  const QString &name() const { return _name; }
  const QString &error() const { return _error; }
  QSize size() const { return _size; }

private:
  QProcess _server;
  QSize _size;
  QString _name;
  QString _error;
};

} // namespace orvel::test
