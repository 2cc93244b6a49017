// orvel_grab_screen OUT.png: saves what the X display in $DISPLAY shows
// (its root window, every window on it) as a PNG. Used by the end-to-end
// test of the real window; exit 0 only when the file was written.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvel_grab_screen OUT.png\n");
    return 2;
  }
  QScreen *screen = QGuiApplication::primaryScreen();
  const QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "orvel_grab_screen: could not grab or save the screen\n");
    return 1;
  }
  return 0;
}
