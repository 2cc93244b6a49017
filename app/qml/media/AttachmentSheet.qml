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
        entries.parent.forceLayout() // qmllint disable type
        sheet.contentItem.forceLayout()
    }
    Column {
        id: entries
        width: sheet.width
        Repeater {
            model: sheet.controller.options
            delegate: MenuEntry {
                id: entry
                required property var modelData
                objectName: "attach_" + modelData.id
                width: sheet.width
                text: (modelData.icon === "photo" ? "\u{1F5BC}  " : "\u{1F4C4}  ") + modelData.title
                Accessible.name: modelData.title
                Accessible.description: modelData.subtitle
                contentItem: Column {
                    Label { text: entry.text; font.pixelSize: Theme.fontSubtitle }
                    Label { text: entry.modelData.subtitle; opacity: 0.6; font.pixelSize: Theme.fontNote }
                }
                onClicked: {
                    sheet.chosen = entry.modelData.id
                    sheet.close()
                }
            }
        }
    }
    // Should the entries change while it is open, it keeps to the bottom edge.
    onImplicitHeightChanged: if (opened && parent) y = parent.height - height
}
