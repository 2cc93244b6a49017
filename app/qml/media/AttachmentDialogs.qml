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

    ThemedDialog {
        id: messageDialog
        objectName: "addMessageDialog"
        property bool answered: false
        title: "Add a message"
        width: Math.min(420, parent ? parent.width - 32 : 420)
        initialFocus: messageField
        onClosed: if (!answered) root.dialogs.dismissMessage()
        // What Send does; Return in the field does it too.
        function send() {
            const text = messageField.text
            messageDialog.answered = true
            messageDialog.close()
            root.dialogs.answerMessage(text)
        }
        TextField {
            id: messageField
            objectName: "addMessageField"
            width: parent ? parent.width : 300
            placeholderText: "What would you like to know about this image?"
            Accessible.name: "Message about the image"
            onAccepted: messageDialog.send()
        }
        footer: DialogButtonBox {
            DialogButton {
                objectName: "addMessageSkip"
                text: "Skip"
                onClicked: { messageDialog.answered = true; messageDialog.close(); root.dialogs.answerMessage("") }
            }
            DialogButton {
                objectName: "addMessageSend"
                text: "Send"
                onClicked: messageDialog.send()
            }
        }
    }

    ThemedDialog {
        id: guide
        objectName: "docConversionGuide"
        title: root.controller.docConversionGuideTitle()
        initialFocus: gotIt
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
            DialogButton { id: gotIt; objectName: "guideGotIt"; text: "Got it"; onClicked: guide.close() }
        }
    }
}
