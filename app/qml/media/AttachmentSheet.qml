// The composer's attachment choices: a bottom sheet with one entry per
// option of the controller; each entry closes the sheet, then starts.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

BottomSheet {
    id: sheet
    required property AttachmentController controller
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

    // A Column of all entries, laid out (with the sheet's own columns) just
    // before each opening: the rise ends where the whole sheet shows, also the
    // first time, when nothing of the sheet has been laid out yet.
    onAboutToShow: {
        entries.forceLayout()
        entries.parent.forceLayout()
        sheet.contentItem.forceLayout()
    }
    Column {
        id: entries
        width: sheet.width
        Repeater {
            model: sheet.controller.options
            delegate: MenuEntry {
                required property var modelData
                objectName: "attach_" + modelData.id
                width: sheet.width
                text: (modelData.icon === "photo" ? "\u{1F5BC}  " : "\u{1F4C4}  ") + modelData.title
                Accessible.name: modelData.title
                Accessible.description: modelData.subtitle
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
    // Should the entries change while it is open, it keeps to the bottom edge.
    onImplicitHeightChanged: if (opened && parent) y = parent.height - height
}
