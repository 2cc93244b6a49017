#pragma once
// Return and Enter press whichever button has the keys, as Space does: the
// style's buttons take only Space. Installed on the window, it hands the
// button the Space press and release in their place, so every button,
// check box and switch of every page and popup answers both keys alike.
#include <QObject>

class QQuickWindow;

namespace orvel {

class ReturnPressesButtons : public QObject {
  Q_OBJECT

public:
  // Filters window's key events for as long as both live.
  explicit ReturnPressesButtons(QQuickWindow &window);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QQuickWindow &_window;
};

} // namespace orvel
