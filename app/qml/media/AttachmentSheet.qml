// The composer's attachment choices: a bottom sheet with one entry per
// option of the controller; each entry closes the sheet, then starts.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Drawer {
    id: sheet
    required property AttachmentController controller
    edge: Qt.BottomEdge
    // Popups live in the window's overlay, outside the screen: they take the
    // theme themselves.
    Material.theme: Theme.darkMode ? Material.Dark : Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue
    width: parent ? parent.width : 0
    height: list.contentHeight + 24
    modal: true
    // Keys go to the sheet while it is open (Escape closes it, and no
    // longer reaches the message field too); the focus returns on closing.
    focus: true
    FocusReturn { popup: sheet }
    // The entry chosen: started once the sheet has closed and the keyboard
    // is back where it was, so the dialog it opens keeps the keyboard.
    property string chosen: ""
    onClosed: {
        if (!chosen) return
        const id = chosen
        chosen = ""
        // After the focus return, which runs at the next turn of the loop.
        Qt.callLater(() => Qt.callLater(() => sheet.controller.choose(id)))
    }
    // The page behind darkens in both themes (the dark theme's own dim lightens it).
    Overlay.modal: Rectangle { color: "#80000000" }

    ListView {
        id: list
        anchors.fill: parent
        anchors.topMargin: 12
        interactive: false
        model: sheet.controller.options
        delegate: ItemDelegate {
            required property var modelData
            objectName: "attach_" + modelData.id
            width: ListView.view.width
            text: (modelData.icon === "photo" ? "\u{1F5BC}  " : "\u{1F4C4}  ") + modelData.title
            contentItem: Column {
                Label { text: parent.parent.text; font.pixelSize: 16 }
                Label { text: modelData.subtitle; opacity: 0.6; font.pixelSize: 13 }
            }
            onClicked: {
                sheet.chosen = modelData.id
                sheet.close()
            }
        }
    }
}
