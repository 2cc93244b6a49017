/*
 * Turns Return and Enter into Space for the focused button, so pages get Space's handling from the
 * style's buttons for both keys. Only an unmodified key reaches a button, and the original key
 * event is then swallowed.
 */
#include "views/return_presses_buttons.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace orvel {

// Parented to the window, so the filter goes away with it.
ReturnPressesButtons::ReturnPressesButtons(QQuickWindow &window) : QObject(&window), _window(window) {
  window.installEventFilter(this);
}

bool ReturnPressesButtons::eventFilter(QObject *watched, QEvent *event) {
  if (watched != &_window || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) return false;
  const auto *key = static_cast<QKeyEvent *>(event);
  // Keypad Enter carries KeypadModifier, so that bit is masked off; Shift+Return and the like pass
  // through.
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
    return false;
  QQuickItem *focused = _window.activeFocusItem();
  // inherits() matches by meta-object class name, which takes in check boxes and switches derived
  // from QQuickAbstractButton.
  if (!focused || !focused->isEnabled() || !focused->inherits("QQuickAbstractButton")) return false;
  // A held key presses once, as a held Space does.
  if (key->isAutoRepeat()) return true;
  // Same event type as the original, so a press becomes a Space press and a release a Space
  // release.
  QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(focused, &space);
  return true;
}

} // namespace orvel
