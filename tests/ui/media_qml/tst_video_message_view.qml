import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Orvel
import OrvelTest

TestCase {
    id: testCase
    name: "VideoMessageView"
    when: windowShown
    visible: true
    width: 640
    height: 600

    Component {
        id: viewComponent
        VideoMessageView {
            width: 480
            fontSize: 16
        }
    }

    function findChild(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        const kids = item.children
        for (let i = 0; i < kids.length; ++i) {
            const found = findChild(kids[i], name)
            if (found) return found
        }
        return null
    }

    function record(fields) {
        return JSON.stringify(Object.assign({ type: "fal-sora2-video", prompt: "waves" }, fields))
    }

    function test_errorTexts_data() {
        return [
            { tag: "no address", json: record({}), fallback: "", text: "No video URL available for playback" },
            { tag: "http address", json: record({ url: "http://media.test/v.mp4" }), fallback: "",
              text: "Failed to load video: Exception: Security: URL must use HTTPS (got: http)" },
            { tag: "file address", json: record({}), fallback: "file:///etc/passwd",
              text: "Failed to load video: Exception: Security: URL must use HTTPS (got: file)" },
            { tag: "other host", json: record({ url: "https://evil.test/v.mp4" }), fallback: "",
              text: "Failed to load video: Exception: Security: URL from unexpected domain: evil.test" },
            { tag: "not a record", json: "[]", fallback: "", text: "Invalid message format" },
        ]
    }

    function test_errorTexts(data) {
        const view = createTemporaryObject(viewComponent, testCase, { metadataJson: data.json, fallbackUrl: data.fallback })
        verify(findChild(view, "videoError").visible)
        compare(findChild(view, "videoErrorText").text, data.text)
        verify(!findChild(view, "videoLoading").visible)
        verify(!view.model.decoderActive)
        compare(view.player, null, "no player is made for a video that cannot play")
        verify(!findChild(view, "videoRetryButton").visible, "no retry where trying again cannot help")
    }

    // Offline (the media host does not resolve here): the failure names the
    // connection and offers Retry, which the keyboard reaches and a reader
    // hears by what it does; pressed, the video loads again.
    function test_aConnectionFailureOffersRetry() {
        const view = createTemporaryObject(viewComponent, testCase, { metadataJson: record({ url: "https://media.test/offline.mp4" }) })
        const retry = findChild(view, "videoRetryButton")
        tryCompare(view.model, "hasError", true, 40000)
        verify(view.model.canRetry, "the failure was the connection's: " + view.model.errorMessage)
        verify(retry.visible)
        verify(retry.activeFocusOnTab, "Tab reaches Retry")
        compare(Accessibility.name(retry), "Retry loading the video")
        const released = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"keysReleased\" }", testCase)
        released.target = view
        retry.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        verify(!view.model.hasError, "Space on Retry loads the video again")
        // The button goes: the keys are handed on (to the message field on home).
        compare(released.count, 1)
        verify(findChild(view, "videoLoading").visible)
        verify(view.model.decoderActive)
        tryCompare(view.model, "hasError", true, 40000)
        verify(findChild(view, "videoRetryButton").visible, "a second failure offers Retry again")
    }

    function test_destroyedWhileStarting() {
        for (let i = 0; i < 3; ++i) {
            const view = viewComponent.createObject(testCase, { metadataJson: record({ url: "https://media.test/missing.mp4" }) })
            verify(findChild(view, "videoLoading").visible)
            view.destroy()
            wait(i * 50)
        }
        wait(200)
    }

    function test_realVideoPlaysAndTogglesAndHidesControls() {
        if (!MediaFixture.videoAvailable)
            skip("no MP4 could be made here (GStreamer's gst-launch-1.0, x264enc or openh264enc and mp4mux are needed)")
        const view = createTemporaryObject(viewComponent, testCase, { metadataJson: record({ path: MediaFixture.videoPath }) })
        tryCompare(view.model, "isInitialized", true, 30000)
        verify(view.model.playingFromFile)
        tryCompare(view.model, "playing", true, 10000)
        compare(findChild(view, "videoDuration").text, "00:03")
        // Controls hide 3 s after play starts.
        tryCompare(view.model, "showControls", false, 6000)
        // By now the 3 s clip has ended once: the rest needs it to loop.
        if (MediaFixture.mediaBackend === "ffmpeg")
            skip("Qt 6.4's FFmpeg media backend ignores MediaPlayer.loops and stops at the clip's end (GStreamer loops)")
        mouseClick(findChild(view, "videoTapTarget"))
        tryCompare(view.model, "playing", false, 3000)
        verify(view.model.showControls)
        mouseClick(findChild(view, "videoTapTarget"))
        tryCompare(view.model, "playing", true, 3000)
        tryCompare(view.model, "showControls", false, 6000)
    }

    Component {
        id: scrolledComponent
        Flickable {
            id: flick
            width: 480
            height: 300
            contentHeight: column.height
            clip: true
            property alias view: video
            Column {
                id: column
                width: flick.width
                Item { width: 1; height: 1500 }
                VideoMessageView {
                    id: video
                    width: 480
                    fontSize: 16
                    metadataJson: testCase.record({ path: MediaFixture.videoPath })
                }
                Item { width: 1; height: 1500 }
            }
        }
    }

    // A video below the fold shows its first frame without a player; the
    // player comes once it is on screen and still, starts by itself, goes
    // when it leaves, and plays on when it comes back.
    function test_aPlayerExistsOnlyWhileTheVideoIsOnScreen() {
        if (!MediaFixture.videoAvailable)
            skip("no MP4 could be made here (GStreamer's gst-launch-1.0, x264enc or openh264enc and mp4mux are needed)")
        const flick = createTemporaryObject(scrolledComponent, testCase)
        const view = flick.view
        const poster = findChild(view, "videoPoster")
        tryCompare(poster, "status", Image.Ready, 30000)
        verify(findChild(view, "videoFrame").visible, "the first frame stands in the bubble")
        verify(!view.model.decoderActive)
        compare(view.player, null)

        flick.contentY = 1450
        tryCompare(view.model, "playing", true, 30000)
        verify(view.player !== null)
        tryVerify(() => !poster.visible, 10000, "the player draws over the poster")

        flick.contentY = 0
        compare(view.player, null, "the player goes with its bubble")
        verify(!view.model.playing)
        verify(poster.visible)

        flick.contentY = 1450
        tryCompare(view.model, "playing", true, 30000)
    }
}
