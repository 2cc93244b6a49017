#pragma once
// What a key press means in the composer's field and on the rest of the
// home screen. Return sends from the field, Shift+Return and the keypad's
// Enter make a new line; Tab and Shift+Tab move on to the next or previous
// control, as in any form (the field holds no tab characters). Everywhere on
// the screen Ctrl/Cmd+Return sends, Ctrl/Cmd+N starts a new conversation and
// Escape leaves the field.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class ComposerKeys : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  enum Action { Ignore, Send, NewConversation, ReleaseFocus, FocusNext, FocusPrevious };
  Q_ENUM(Action)

  using QObject::QObject;

  // A key pressed in the message field.
  Q_INVOKABLE static int fieldAction(int key, int modifiers);
  // A key pressed while another control of the screen has the focus.
  Q_INVOKABLE static int screenAction(int key, int modifiers);
};

} // namespace orvel
