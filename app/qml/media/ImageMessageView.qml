// A generated or edited image in a chat bubble: the picture (local file or
// media address, decoded at its display size), its badge, caption, label and
// Save; a tap opens it full screen. A video record shows the video view.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Item {
    id: root
    required property string metadataJson
    property real fontSize: 16
    property color textColor: Material.foreground
    property string fallbackUrl: ""
    readonly property alias model: imageModel
    readonly property alias saveDialog: saveDialog
    // For the page's notice bar: kind "success", "error" or "info".
    signal notice(string text, string kind, int durationMs)

    implicitWidth: 320
    implicitHeight: body.item ? body.item.implicitHeight : 0 // qmllint disable type

    ImageMessageModel {
        id: imageModel
        metadataJson: root.metadataJson
        fallbackUrl: root.fallbackUrl
        onNotice: (text, kind, durationMs) => root.notice(text, kind, durationMs)
    }

    function save() { saveDialog.start() }
    // The save dialog's answer (also what tests call in its place).
    function saveChosen(url) { saveDialog.chosen(url) }
    function openFullScreen() {
        fullScreen.active = true
        fullScreen.item.open() // qmllint disable type
    }

    MediaSaveDialog {
        id: saveDialog
        objectName: "imageSaveDialog"
        host: root
        model: imageModel
        kind: "Image"
    }

    Loader {
        id: body
        width: root.width
        sourceComponent: {
            switch (imageModel.state) {
            case "video": return videoView
            case "invalid": return plainText
            case "unavailable": return unavailable
            default: return picture
            }
        }
    }

    Component {
        id: videoView
        VideoMessageView {
            width: root.width
            metadataJson: root.metadataJson
            fontSize: root.fontSize
            textColor: root.textColor
            fallbackUrl: root.fallbackUrl
            onNotice: (text, kind, durationMs) => root.notice(text, kind, durationMs)
        }
    }

    Component {
        id: plainText
        Label {
            objectName: "imagePlainText"
            text: root.metadataJson
            color: root.textColor
            font.pixelSize: root.fontSize
            wrapMode: Text.Wrap
        }
    }

    Component {
        id: unavailable
        Label {
            objectName: "imageNotAvailable"
            text: "Image not available"
            color: root.textColor
            font.pixelSize: root.fontSize
        }
    }

    Component {
        id: picture
        ColumnLayout {
            spacing: Theme.spacingMd

            Rectangle {
                id: frame
                Layout.fillWidth: true
                readonly property bool ready: image.status === Image.Ready && image.implicitWidth > 0
                Layout.preferredHeight: ready ? Math.min(width * image.implicitHeight / image.implicitWidth, 480) : 280
                radius: Theme.radiusLarge
                color: Theme.placeholder
                clip: true

                Image {
                    id: image
                    objectName: "messageImage"
                    anchors.fill: parent
                    source: imageModel.source
                    asynchronous: true
                    cache: false
                    fillMode: Image.PreserveAspectCrop
                    // Decoded at the size it is shown, never at full resolution.
                    sourceSize.width: Math.max(1, Math.round(frame.width * Screen.devicePixelRatio))
                }

                ProgressBar {
                    anchors.centerIn: parent
                    width: parent.width * 0.5
                    visible: image.status === Image.Loading
                    value: image.progress
                    indeterminate: image.progress <= 0
                }

                Column {
                    objectName: "imagePlaceholder"
                    anchors.centerIn: parent
                    spacing: Theme.spacingMd
                    visible: image.status === Image.Error || imageModel.state === "refused"
                    Label {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "\u26A0"
                        font.pixelSize: Theme.fontDisplayLarge
                        opacity: 0.5
                    }
                    Label {
                        objectName: "imagePlaceholderText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: imageModel.state === "file" ? "Image file is corrupted" : "Failed to load image"
                        color: root.textColor
                    }
                }

                Rectangle {
                    x: 8; y: 8
                    width: badgeText.implicitWidth + 12
                    height: badgeText.implicitHeight + 6
                    radius: Theme.radiusMedium
                    color: Theme.mediaBadge
                    Label {
                        id: badgeText
                        anchors.centerIn: parent
                        text: imageModel.badge
                        font.pixelSize: Theme.fontLarge
                    }
                }

                MouseArea {
                    objectName: "imageFullScreenButton"
                    anchors.fill: parent
                    Accessible.role: Accessible.Button
                    Accessible.name: "View full screen image"
                    Accessible.onPressAction: root.openFullScreen()
                    cursorShape: Qt.PointingHandCursor
                    // Tab reaches it; Return, Enter or Space opens it.
                    activeFocusOnTab: true
                    Keys.onReturnPressed: root.openFullScreen()
                    Keys.onEnterPressed: root.openFullScreen()
                    Keys.onSpacePressed: root.openFullScreen()
                    onClicked: root.openFullScreen()
                    Rectangle {
                        anchors.fill: parent
                        visible: parent.activeFocus
                        color: "transparent"
                        radius: Theme.radiusLarge
                        border.width: 2
                        border.color: Theme.primary
                    }
                }
            }

            Label {
                Layout.fillWidth: true
                visible: imageModel.caption.length > 0
                text: "\"" + imageModel.caption + "\""
                font.italic: true
                font.pixelSize: root.fontSize * 0.9
                color: root.textColor
                opacity: 0.8
                maximumLineCount: 2
                elide: Text.ElideRight
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "imageLabel"
                    Layout.fillWidth: true
                    text: imageModel.label
                    font.pixelSize: root.fontSize * 0.85
                    color: root.textColor
                    opacity: 0.7
                    elide: Text.ElideRight
                }
                Button {
                    objectName: "imageSaveButton"
                    flat: true
                    text: "\u2B07 Save"
                    Accessible.name: "Save image"
                    enabled: !imageModel.isSaving
                    onClicked: root.save()
                }
            }
        }
    }

    // Made when first asked for: a transcript holds many images.
    Loader {
        id: fullScreen
        active: false
        sourceComponent: Component {
            FullScreenImageViewer {
                objectName: "imageFullScreen"
                source: imageModel.source
                label: imageModel.label
                onSaveClicked: root.save()
            }
        }
    }
}
