import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtTest
import Orvel
import OrvelTest

TestCase {
    id: testCase
    name: "ImageMessageView"
    when: windowShown
    visible: true
    width: 640
    height: 600

    Component {
        id: viewComponent
        ImageMessageView {
            width: 400
            fontSize: 16
        }
    }
    SignalSpy { id: notices; signalName: "notice" }

    function record(fields) {
        return JSON.stringify(Object.assign({ type: "gpt-image", prompt: "a test" }, fields))
    }

    function findChild(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        const kids = item.children
        for (let i = 0; i < kids.length; ++i) {
            const found = findChild(kids[i], name)
            if (found) return found
        }
        if (item.contentItem && item.contentItem !== item) return findChild(item.contentItem, name)
        return null
    }

    function test_localImageOpensFullScreenAndSaves() {
        const view = createTemporaryObject(viewComponent, testCase, { metadataJson: record({ path: MediaFixture.imagePath }) })
        verify(view)
        compare(view.model.state, "file")
        const image = findChild(view, "messageImage")
        tryCompare(image, "status", Image.Ready, 5000)
        // Decoded at its display size (400 px wide), not the file's 800.
        verify(image.implicitWidth <= 400 * Screen.devicePixelRatio)
        compare(findChild(view, "imageLabel").text, "GPT Image 1 \u2022 1024\u00d71024")

        mouseClick(findChild(view, "imageFullScreenButton"))
        const viewer = view.children[view.children.length - 1]
        tryVerify(() => findChild(testCase.Overlay.overlay, "fullScreenImage") !== null, 3000)
        const big = findChild(testCase.Overlay.overlay, "fullScreenImage")
        tryCompare(big, "status", Image.Ready, 5000)
        tryVerify(() => big.width >= testCase.width - 1, 3000)

        notices.target = view
        notices.clear()
        mouseClick(findChild(testCase.Overlay.overlay, "fullScreenSave"))
        verify(view.model.isSaving)
        const target = MediaFixture.outsideUrl("saved_copy")
        view.saveChosen(target)
        compare(notices.count, 1)
        compare(notices.signalArguments[0][0], "\u2713 Image saved")
        verify(MediaFixture.exists(MediaFixture.outsideUrl("saved_copy.png")))
        mouseClick(findChild(testCase.Overlay.overlay, "fullScreenClose"))
    }

    function test_notAvailableAndRefusedAddress() {
        const none = createTemporaryObject(viewComponent, testCase, { metadataJson: record({ path: "/tmp/../etc/x.png" }) })
        compare(findChild(none, "imageNotAvailable").text, "Image not available")

        const refused = createTemporaryObject(viewComponent, testCase, { metadataJson: record({ url: "http://media.test/a.png" }) })
        compare(refused.model.state, "refused")
        const placeholder = findChild(refused, "imagePlaceholderText")
        verify(placeholder.visible)
        compare(placeholder.text, "Failed to load image")

        const outside = createTemporaryObject(viewComponent, testCase, { metadataJson: record({}), fallbackUrl: "https://elsewhere.test/a.png" })
        compare(outside.model.state, "refused")

        const broken = createTemporaryObject(viewComponent, testCase, { metadataJson: "{broken" })
        compare(findChild(broken, "imagePlainText").text, "{broken")
    }

    function test_videoRecordShowsTheVideoView() {
        const view = createTemporaryObject(viewComponent, testCase, { metadataJson: JSON.stringify({ type: "veo3-video" }) })
        compare(view.model.state, "video")
        tryVerify(() => findChild(view, "videoErrorText") !== null && findChild(view, "videoErrorText").visible, 3000)
        compare(findChild(view, "videoErrorText").text, "No video URL available for playback")
    }

    // The save dialog shows in the window as a save dialog says ("Save", the
    // file's name, its one extension), in Pictures or home, never in the
    // working folder, and in the app's dark theme when that is on.
    function test_saveDialogShowsAsASaveDialogInTheAppsTheme() {
        Theme.darkMode = true
        const view = createTemporaryObject(viewComponent, testCase, { metadataJson: record({ path: MediaFixture.imagePath }) })
        tryCompare(findChild(view, "messageImage"), "status", Image.Ready, 5000)
        mouseClick(findChild(view, "imageSaveButton"))
        const dialog = view.saveDialog
        tryCompare(dialog, "visible", true, 3000)
        compare(dialog.title, "Save Image")
        compare(dialog.acceptLabel, "Save")
        compare(dialog.fileMode, FileDialog.SaveFile)
        compare(dialog.nameFilters, ["Image (*.png)"])
        const folder = dialog.currentFolder.toString()
        verify(folder === MediaFixture.picturesUrl.toString(), folder)
        compare(dialog.selectedFile.toString(), folder + "/test_pic.png")
        tryVerify(() => findChild(testCase.Overlay.overlay, "fileNameTextField") !== null, 3000)
        const list = findChild(testCase.Overlay.overlay, "fileDialogListView")
        verify(list && list.visible)
        compare(list.Material.theme, Material.Dark)
        compare(findChild(testCase.Overlay.overlay, "fileNameTextField").text, "test_pic.png")
        dialog.close()
        tryCompare(dialog, "visible", false, 3000)
        verify(!view.model.isSaving)
        Theme.darkMode = false
    }
}
