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
    background: Rectangle { color: Theme.mediaBackground }
    Overlay.modal: Rectangle { color: Theme.mediaOverlay }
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
        anchors.rightMargin: Theme.spacingXl
        text: "\u2715"
        font.pixelSize: Theme.fontHeadlineLarge
        Material.foreground: Theme.onMedia
        ToolTip.visible: hovered
        ToolTip.text: "Close"
        onClicked: viewer.close()
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 56
        color: Theme.mediaScrim
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Theme.spacingXl
            anchors.rightMargin: Theme.spacingMd
            Label {
                Layout.fillWidth: true
                text: viewer.label
                color: Theme.onMediaMuted
                font.pixelSize: Theme.fontNote
                elide: Text.ElideRight
            }
            Button {
                objectName: "fullScreenSave"
                flat: true
                text: "\u2B07 Save"
                Accessible.name: "Save image"
                Material.foreground: Theme.onMedia
                onClicked: viewer.saveClicked()
            }
        }
    }
}
