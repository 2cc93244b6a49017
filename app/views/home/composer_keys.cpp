#include "views/home/composer_keys.h"

namespace orvel {

namespace {
// Qt reports Command as Control on macOS and the Meta key elsewhere.
bool command(int modifiers) { return modifiers & (Qt::ControlModifier | Qt::MetaModifier); }
bool keypad(int modifiers) { return modifiers & Qt::KeypadModifier; }
bool mainEnter(int key, int modifiers) { return (key == Qt::Key_Return || key == Qt::Key_Enter) && !keypad(modifiers); }
} // namespace

int ComposerKeys::fieldAction(int key, int modifiers) {
  if (mainEnter(key, modifiers) && !(modifiers & Qt::ShiftModifier)) return Send;
  if (key == Qt::Key_Escape) return ReleaseFocus;
  // The field has no use for these: the window's shortcuts work from it too.
  if (key == Qt::Key_N && command(modifiers)) return NewConversation;
  // Ctrl+Tab stays with the window's own traversal.
  if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier)))
    return command(modifiers) ? Ignore : FocusPrevious;
  if (key == Qt::Key_Tab) return command(modifiers) ? Ignore : FocusNext;
  return Ignore;
}

int ComposerKeys::screenAction(int key, int modifiers) {
  if (mainEnter(key, modifiers) && command(modifiers)) return Send;
  if (key == Qt::Key_Escape) return ReleaseFocus;
  if (key == Qt::Key_N && command(modifiers)) return NewConversation;
  return Ignore;
}

} // namespace orvel
