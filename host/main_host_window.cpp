/*
 * Sets the view's name, title, 1200x800 starting size and resize mode. Once a quit handler is set,
 * both closing the window and the Quit shortcut call that handler instead of closing the window.
 */
#include "main_host_window.h"

#include <QCloseEvent>
#include <QShortcut>

namespace orvel {

MainHostWindow::MainHostWindow() {
  setObjectName(QStringLiteral("MainWindow"));
  setTitle(QStringLiteral("Orvel AI"));
  resize(1200, 800);
  // The root object follows the view's size as the window is resized.
  setResizeMode(QQuickView::SizeRootObjectToView);
}

MainHostWindow::~MainHostWindow() { closePopups(); }

void MainHostWindow::closePopups() {
  // findChildren searches recursively, so popups owned by nested objects are found too.
  const QList<QObject *> objects = findChildren<QObject *>();
  for (QObject *object : objects) {
    // Popups are matched by class name and the visible property, and close runs at once rather
    // than being queued.
    if (object->inherits("QQuickPopup") && object->property("visible").toBool())
      QMetaObject::invokeMethod(object, "close", Qt::DirectConnection);
  }
}

void MainHostWindow::setQuitHandler(std::function<void()> handler) {
  _quitHandler = std::move(handler);
  // Only one shortcut is ever made; a later call just replaces the handler that the existing
  // connection calls.
  if (!_quitShortcut) {
    _quitShortcut = std::make_unique<QShortcut>(QKeySequence::Quit, this);
    QObject::connect(_quitShortcut.get(), &QShortcut::activated, this, [this] {
      if (_quitHandler) _quitHandler();
    });
  }
}

void MainHostWindow::closeEvent(QCloseEvent *event) {
  if (!_quitHandler) {
    QQuickView::closeEvent(event);
    return;
  }
  // Ignoring the event keeps the window open; the handler decides when the application ends.
  event->ignore();
  _quitHandler();
}

} // namespace orvel
