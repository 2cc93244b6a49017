// A paperclip drawn as a line, since the system font has no such symbol.
import QtQuick
import Orvel

Canvas {
  id: icon
  property color color: Theme.onSurface
  implicitWidth: 18
  implicitHeight: 18
  onColorChanged: requestPaint()
  onPaint: {
    const ctx = getContext("2d")
    ctx.reset()
    ctx.strokeStyle = icon.color
    ctx.lineWidth = 1.6
    ctx.lineCap = "round"
    const w = width, h = height
    // Outer loop, inner loop, open end.
    ctx.beginPath()
    ctx.moveTo(w * 0.62, h * 0.30)
    ctx.lineTo(w * 0.62, h * 0.72)
    ctx.arc(w * 0.50, h * 0.72, w * 0.12, 0, Math.PI, false)
    ctx.lineTo(w * 0.38, h * 0.22)
    ctx.arc(w * 0.55, h * 0.22, w * 0.17, Math.PI, 0, false)
    ctx.lineTo(w * 0.72, h * 0.75)
    ctx.arc(w * 0.50, h * 0.75, w * 0.22, 0, Math.PI, false)
    ctx.lineTo(w * 0.28, h * 0.35)
    ctx.stroke()
  }
}
