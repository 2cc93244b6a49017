// A generated video in a chat bubble: plays the checked local file, else the
// media address, looping; controls over the picture hide 3 s after play
// starts; under it the model's label, the settings line, the prompt and Save.
// The player (and its decoder) exists only while the bubble is on screen and
// has settled there; until then, and after it has gone, a local file shows
// its first frame.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Orvel

Item {
    id: root
    required property string metadataJson
    property real fontSize: 16
    property color textColor: Material.foreground
    property string fallbackUrl: ""
    readonly property alias model: videoModel
    // The player while one exists, else null.
    // The loaded player item; its properties are its own, so it is untyped.
    readonly property var loadedPlayer: playerLoader.item
    readonly property var player: loadedPlayer ? loadedPlayer.player : null
    // Kept across players: the bubble keeps its size and its time labels.
    property real knownAspect: 0
    property int knownDuration: 0
    signal notice(string text, string kind, int durationMs)
    // An action whose control goes when pressed (Retry): the keys go back
    // to the message field rather than falling to the transcript.
    signal keysReleased()

    implicitWidth: 360
    implicitHeight: content.implicitHeight

    OnScreenWatcher {
        id: presence
        target: root
    }

    VideoMessageModel {
        id: videoModel
        metadataJson: root.metadataJson
        fallbackUrl: root.fallbackUrl
        inView: presence.settled
        playing: root.loadedPlayer ? root.loadedPlayer.playing : false
        onPlayRequested: if (root.loadedPlayer) root.loadedPlayer.player.play()
        onPauseRequested: if (root.loadedPlayer) root.loadedPlayer.player.pause()
        onNotice: (text, kind, durationMs) => root.notice(text, kind, durationMs)
    }

    Component {
        id: playerComponent
        Item {
            id: playerItem
            readonly property alias player: player
            readonly property bool playing: player.playbackState === MediaPlayer.PlayingState
            readonly property bool buffering: player.mediaStatus === MediaPlayer.BufferingMedia
                                              || player.mediaStatus === MediaPlayer.StalledMedia
            // The poster stays until the player has drawn a frame.
            property bool drawing: false
            Connections {
                target: videoOutput.videoSink
                enabled: !playerItem.drawing
                function onVideoFrameChanged() { playerItem.drawing = true }
            }
            MediaPlayer {
                id: player
                source: videoModel.source
                loops: MediaPlayer.Infinite
                playbackRate: videoModel.playbackSpeed
                videoOutput: videoOutput
                audioOutput: AudioOutput { volume: videoModel.volume }
                // Reported after the player's own change has ended: the answer may
                // change the source again.
                onMediaStatusChanged: {
                    if (mediaStatus === MediaPlayer.LoadedMedia || mediaStatus === MediaPlayer.BufferedMedia)
                        Qt.callLater(videoModel.playerReady) // qmllint disable type
                    else if (mediaStatus === MediaPlayer.InvalidMedia)
                        Qt.callLater(videoModel.playerFailed, errorString.length > 0 ? errorString : "Invalid media") // qmllint disable type
                }
                onErrorOccurred: (error, errorString) => Qt.callLater(videoModel.playerFailed, errorString, error === MediaPlayer.NetworkError) // qmllint disable type
                onPositionChanged: videoModel.reportPosition(player.position, playerItem.buffering) // qmllint disable type
                onDurationChanged: root.knownDuration = player.duration // qmllint disable type
                onMetaDataChanged: {
                    const r = metaData.value(MediaMetaData.Resolution)
                    if (r && r.width > 0 && r.height > 0)
                        root.knownAspect = r.width / r.height
                }
            }
            onBufferingChanged: videoModel.reportPosition(player.position, buffering) // qmllint disable type
            VideoOutput {
                id: videoOutput
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectFit
            }
        }
    }

    function save() { saveDialog.start() }
    // The save dialog's answer (also what tests call in its place).
    function saveChosen(url) { saveDialog.chosen(url) }

    MediaSaveDialog {
        id: saveDialog
        objectName: "videoSaveDialog"
        host: root
        model: videoModel
        kind: "Video"
    }

    ColumnLayout {
        id: content
        width: root.width
        spacing: Theme.spacingMd

        Rectangle {
            objectName: "videoError"
            visible: videoModel.hasError
            Layout.fillWidth: true
            Layout.preferredHeight: errorRow.implicitHeight + 32
            radius: Theme.radiusLarge
            color: Theme.mediaErrorContainer
            RowLayout {
                id: errorRow
                anchors.fill: parent
                anchors.margins: Theme.spacingXl
                Label { text: "\u26A0"; color: Theme.mediaError; font.pixelSize: root.fontSize * 1.4 }
                Label {
                    objectName: "videoErrorText"
                    Layout.fillWidth: true
                    text: videoModel.errorMessage
                    color: Theme.mediaError
                    font.pixelSize: root.fontSize
                    wrapMode: Text.Wrap
                }
                // Only where trying again can help: the connection failed.
                Button {
                    objectName: "videoRetryButton"
                    visible: videoModel.canRetry
                    flat: true
                    text: "Retry"
                    Accessible.name: "Retry loading the video"
                    Material.foreground: Theme.mediaError
                    onClicked: {
                        videoModel.retry()
                        root.keysReleased()
                    }
                }
            }
        }

        Rectangle {
            objectName: "videoLoading"
            visible: !videoModel.hasError && !videoModel.isInitialized && poster.status !== Image.Ready
            Layout.fillWidth: true
            Layout.preferredHeight: 300
            radius: Theme.radiusLarge
            color: Theme.placeholder
            Column {
                anchors.centerIn: parent
                spacing: Theme.spacingLg
                BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
                Label { text: "Loading video..."; color: root.textColor; font.pixelSize: root.fontSize }
            }
        }

        Rectangle {
            id: frame
            objectName: "videoFrame"
            visible: (videoModel.isInitialized || poster.status === Image.Ready) && !videoModel.hasError
            Layout.fillWidth: true
            readonly property real aspect: {
                if (root.knownAspect > 0)
                    return root.knownAspect
                if (poster.status === Image.Ready && poster.implicitHeight > 0)
                    return poster.implicitWidth / poster.implicitHeight
                return 16 / 9
            }
            Layout.preferredHeight: width / aspect
            radius: Theme.radiusLarge
            color: Theme.mediaBackground
            clip: true

            Image {
                id: poster
                objectName: "videoPoster"
                anchors.fill: parent
                source: videoModel.posterSource
                onStatusChanged: if (poster.status === Image.Ready) videoModel.posterShown = true
                asynchronous: true
                cache: false
                fillMode: Image.PreserveAspectFit
                sourceSize.width: Math.max(1, Math.round(frame.width * Screen.devicePixelRatio))
                visible: !(root.loadedPlayer && root.loadedPlayer.drawing)
            }

            Loader {
                id: playerLoader
                anchors.fill: parent
                active: videoModel.decoderActive
                sourceComponent: playerComponent
            }

            MouseArea {
                objectName: "videoTapTarget"
                anchors.fill: parent
                Accessible.role: Accessible.Button
                Accessible.name: "Toggle video controls"
                onClicked: videoModel.tapVideo()
            }

            BusyIndicator {
                anchors.centerIn: parent
                Material.accent: Theme.onMedia
                running: root.loadedPlayer ? root.loadedPlayer.buffering : videoModel.decoderActive && !videoModel.isInitialized
                visible: running
            }

            Rectangle {
                id: panel
                objectName: "videoControls"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: panelColumn.implicitHeight + 8
                opacity: videoModel.showControls ? 1 : 0
                enabled: videoModel.showControls
                Behavior on opacity { NumberAnimation { duration: 300 } }
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: Theme.mediaControlsScrim }
                }

                ColumnLayout {
                    id: panelColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: Theme.spacingXs
                    spacing: 0
                    RowLayout {
                        Layout.fillWidth: true
                        // Room for the slider's focus ring beside the times.
                        spacing: Theme.spacingMd
                        Label {
                            objectName: "videoPosition"
                            text: videoModel.formatDuration(videoModel.position) // qmllint disable type
                            color: Theme.onMedia
                        }
                        Slider {
                            id: slider
                            objectName: "videoSlider"
                            Layout.fillWidth: true
                            readonly property int seconds: Math.floor(root.knownDuration / 1000)
                            from: 0
                            to: seconds >= 1 ? seconds : 1
                            value: seconds >= 1 ? Math.min(Math.floor(videoModel.position / 1000), seconds) : 0 // qmllint disable type
                            onMoved: if (root.player) root.player.position = Math.floor(value) * 1000
                            onPressedChanged: {
                                if (pressed)
                                    videoModel.cancelHideControlsTimer()
                                else if (videoModel.playing)
                                    videoModel.startHideControlsTimer()
                            }
                        }
                        Label {
                            objectName: "videoDuration"
                            text: videoModel.formatDuration(root.knownDuration)
                            color: Theme.onMedia
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        ToolButton {
                            objectName: "videoPlayPause"
                            Layout.fillWidth: true
                            text: videoModel.playing ? "\u23F8" : "\u25B6"
                            Material.foreground: Theme.onMedia
                            ToolTip.visible: hovered
                            ToolTip.text: videoModel.playing ? "Pause" : "Play"
                            Accessible.name: ToolTip.text
                            onClicked: videoModel.togglePlayPause()
                        }
                        ToolButton {
                            objectName: "videoSpeed"
                            Layout.fillWidth: true
                            text: videoModel.speedText
                            Material.foreground: Theme.onMedia
                            ToolTip.visible: hovered
                            ToolTip.text: "Playback speed"
                            Accessible.name: "Playback speed " + text
                            onClicked: speedDialog.show()
                        }
                        ToolButton {
                            objectName: "videoVolume"
                            Layout.fillWidth: true
                            text: videoModel.volume > 0 ? "\u{1F50A}" : "\u{1F507}"
                            Material.foreground: Theme.onMedia
                            ToolTip.visible: hovered
                            ToolTip.text: videoModel.volume > 0 ? "Mute" : "Unmute"
                            Accessible.name: ToolTip.text
                            onClicked: videoModel.changeVolume(videoModel.volume > 0 ? 0 : 1)
                        }
                    }
                }
            }
        }

        RowLayout {
            visible: frame.visible
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXs
                Label {
                    objectName: "videoLabel"
                    Layout.fillWidth: true
                    text: videoModel.serviceLabel + " \u2022 " + videoModel.infoLine
                    font.pixelSize: root.fontSize * 0.85
                    color: root.textColor
                    opacity: 0.7
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    visible: videoModel.prompt.length > 0
                    text: videoModel.prompt
                    font.pixelSize: root.fontSize * 0.75
                    color: root.textColor
                    opacity: 0.5
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    wrapMode: Text.Wrap
                }
            }
            Button {
                objectName: "videoSaveButton"
                flat: true
                text: "\u2B07 Save"
                Accessible.name: "Save video"
                enabled: !videoModel.isSaving
                onClicked: root.save()
            }
        }
    }

    // Made when first asked for: a transcript holds many videos.
    Loader {
        id: speedDialog
        active: false
        function show() {
            active = true
            item.open() // qmllint disable type
        }
        sourceComponent: Component {
            ThemedDialog {
                id: dialog
                objectName: "videoSpeedDialog"
                title: "Playback Speed"
                ColumnLayout {
                    Repeater {
                        model: videoModel.speeds()
                        RadioButton {
                            required property real modelData
                            text: videoModel.formatSpeed(modelData)
                            checked: modelData === videoModel.playbackSpeed
                            onClicked: {
                                videoModel.changePlaybackSpeed(modelData)
                                dialog.close()
                            }
                        }
                    }
                }
            }
        }
    }
}
