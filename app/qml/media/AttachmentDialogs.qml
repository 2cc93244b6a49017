// The dialogs of attaching: the file-open dialog, "Add a message" for a
// picked image and the "Convert to PDF" guide. They answer the bridge that
// the controller awaits.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvel

Item {
    id: root
    required property QmlAttachmentDialogs dialogs
    required property AttachmentController controller

    Connections {
        target: root.dialogs
        function onFileRequested() { fileDialog.openIn(root.dialogs.startFolder) }
        function onImageRequested() { imageDialog.openIn(root.dialogs.startFolder) }
        function onMessageRequested() {
            messageField.text = ""
            messageDialog.answered = false
            messageDialog.open()
        }
    }
    Connections {
        target: root.controller
        function onDocConversionGuideRequested() { guide.open() }
    }

    // The image dialog is titled as the sheet's entry that opened it.
    function optionTitle(id, fallback) {
        const options = root.controller.options
        for (let i = 0; i < options.length; ++i)
            if (options[i].id === id) return options[i].title
        return fallback
    }

    AppFileDialog {
        id: fileDialog
        objectName: "attachFileDialog"
        host: root
        title: root.optionTitle("file", "Attach File")
        fileMode: FileDialog.OpenFile
        nameFilters: root.dialogs.fileNameFilters
        onAccepted: root.dialogs.chooseFile(selectedFile)
        onRejected: root.dialogs.dismissFile()
    }

    AppFileDialog {
        id: imageDialog
        objectName: "attachImageDialog"
        host: root
        title: root.optionTitle("image", "Pick Image")
        fileMode: FileDialog.OpenFile
        nameFilters: root.dialogs.imageNameFilters
        onAccepted: root.dialogs.chooseFile(selectedFile)
        onRejected: root.dialogs.dismissFile()
    }

    Dialog {
        id: messageDialog
        // Popups live in the window's overlay, outside the page: they take
        // the theme themselves.
        Material.theme: Theme.darkMode ? Material.Dark : Material.Light
        Material.primary: Material.Blue
        Material.accent: Material.Blue
        objectName: "addMessageDialog"
        property bool answered: false
        title: "Add a message"
        modal: true
        // The page behind darkens in both themes (the dark theme's own dim lightens it).
        Overlay.modal: Rectangle { color: "#80000000" }
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 32 : 420)
        onOpened: messageField.forceActiveFocus()
        onClosed: if (!answered) root.dialogs.dismissMessage()
        TextField {
            id: messageField
            objectName: "addMessageField"
            width: parent ? parent.width : 300
            placeholderText: "What would you like to know about this image?"
        }
        footer: DialogButtonBox {
            Button {
                objectName: "addMessageSkip"
                text: "Skip"
                flat: true
                onClicked: { messageDialog.answered = true; messageDialog.close(); root.dialogs.answerMessage("") }
            }
            Button {
                objectName: "addMessageSend"
                text: "Send"
                flat: true
                onClicked: {
                    const text = messageField.text
                    messageDialog.answered = true
                    messageDialog.close()
                    root.dialogs.answerMessage(text)
                }
            }
        }
    }

    Dialog {
        id: guide
        // Popups live in the window's overlay, outside the page: they take
        // the theme themselves.
        Material.theme: Theme.darkMode ? Material.Dark : Material.Light
        Material.primary: Material.Blue
        Material.accent: Material.Blue
        objectName: "docConversionGuide"
        title: root.controller.docConversionGuideTitle()
        modal: true
        // The page behind darkens in both themes (the dark theme's own dim lightens it).
        Overlay.modal: Rectangle { color: "#80000000" }
        parent: Overlay.overlay
        anchors.centerIn: parent
        ColumnLayout {
            Repeater {
                model: root.controller.docConversionGuideLines()
                Label {
                    required property string modelData
                    required property int index
                    text: modelData
                    font.italic: index === 5
                }
            }
        }
        footer: DialogButtonBox {
            Button { text: "Got it"; flat: true; onClicked: guide.close() }
        }
    }
}
