// An image over the whole window on black, with pan and zoom (wheel, pinch,
// double tap), a close button and a bar with the label and Save.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Popup {
    id: viewer
    property url source
    property string label
    property real zoom: 1
    signal saveClicked()

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    FocusReturn { popup: viewer; initial: closeButton }
    background: Rectangle { color: "black" }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.87) }
    // Shown at once: a full-screen picture needs no zoom-in effect.
    enter: Transition {}
    exit: Transition {}
    onAboutToShow: zoom = 1

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: Math.max(width, width * viewer.zoom)
        contentHeight: Math.max(height, height * viewer.zoom)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Image {
            id: picture
            objectName: "fullScreenImage"
            width: flick.contentWidth
            height: flick.contentHeight
            source: viewer.opened ? viewer.source : ""
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            sourceSize.width: Math.round(flick.width * Screen.devicePixelRatio * 2)
        }

        WheelHandler {
            onWheel: (event) => {
                viewer.zoom = Math.max(1, Math.min(5, viewer.zoom * (event.angleDelta.y > 0 ? 1.2 : 1 / 1.2)))
            }
        }
        PinchHandler {
            target: null
            property real startZoom: 1
            onActiveChanged: if (active) startZoom = viewer.zoom
            onActiveScaleChanged: viewer.zoom = Math.max(1, Math.min(5, startZoom * activeScale))
        }
        TapHandler {
            onDoubleTapped: viewer.zoom = viewer.zoom > 1 ? 1 : 2.5
        }
    }

    ToolButton {
        id: closeButton
        objectName: "fullScreenClose"
        Accessible.name: "Close"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 40
        anchors.rightMargin: 16
        text: "\u2715"
        font.pixelSize: 28
        Material.foreground: "white"
        ToolTip.visible: hovered
        ToolTip.text: "Close"
        onClicked: viewer.close()
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 56
        color: Qt.rgba(0, 0, 0, 0.6)
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            Label {
                Layout.fillWidth: true
                text: viewer.label
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 13
                elide: Text.ElideRight
            }
            Button {
                objectName: "fullScreenSave"
                flat: true
                text: "\u2B07 Save"
                Accessible.name: "Save image"
                Material.foreground: "white"
                onClicked: viewer.saveClicked()
            }
        }
    }
}
