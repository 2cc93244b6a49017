pragma Singleton
// The window's last keyboard focus outside every popup (mostly the message
// field), kept as each popup opens: a popup that was opened from a popup
// which has closed since gives the keyboard back there.
import QtQuick
import QtQuick.Templates as T

QtObject {
  property Item outside: null
  // The popup that began to open last: one that finishes opening later
  // (a drawer still sliding in) leaves the keyboard to it.
  property T.Popup latest: null
}
