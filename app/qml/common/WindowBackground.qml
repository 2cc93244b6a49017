// Gives the window the theme's background colour of `page`, for a page that
// draws no background of its own: every frame clears to the window's colour
// anyway, while a rectangle over the whole window is the costliest thing a
// frame draws in software (about a sixth of a scrolling frame). The colour
// stays when the page goes.
import QtQuick
import QtQuick.Controls.Material // qmllint disable unused-imports

Binding {
  required property Item page
  target: page.Window.window
  when: page.Window.window !== null
  property: "color"
  value: page.Material.backgroundColor
  restoreMode: Binding.RestoreNone
}
