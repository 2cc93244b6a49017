// The first-run screen: three introduction pages with dots and a button,
// then the crash-report consent step. Everything it does goes through its
// model; the model's completed() asks for the home screen in its place.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Page {
  id: screen
  objectName: "onboardingScreen"
  required property OnboardingModel model
  title: "Welcome to Orvel AI"
  Accessible.name: title
  property alias carousel: carousel

  Material.theme: Theme.darkMode ? Material.Dark : Material.Light

  // The keys start on the page's button; Return or Enter press the button
  // that has them, else the page's default (Next, Get Started). On the
  // consent step they start on "No Thanks": consent is never given by a
  // stray Return, only by choosing it.
  function focusDefault() {
    if (screen.model.showConsent)
      declineButton.forceActiveFocus()
    else
      nextButton.forceActiveFocus()
  }
  Component.onCompleted: focusDefault()
  StackView.onActivated: focusDefault()
  property bool consentShown: model.showConsent
  onConsentShownChanged: Qt.callLater(screen.focusDefault) // qmllint disable type
  Keys.onPressed: (event) => {
    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
      return
    event.accepted = true
    const item = screen.Window.window ? screen.Window.window.activeFocusItem : null
    if (item && item.enabled && (item === nextButton || item === allowButton || item === declineButton))
      item.clicked()
    else if (!screen.model.showConsent)
      nextButton.clicked()
  }

  ColumnLayout {
    anchors.fill: parent
    spacing: 0

    SwipeView {
      id: carousel
      objectName: "carousel"
      Accessible.name: "Introduction"
      // No Tab stop: it shows no focus, and its buttons below turn its pages.
      // Said twice: while a reader runs, Qt makes a control with a name a
      // Tab stop whatever its focus policy.
      focusPolicy: Qt.NoFocus
      activeFocusOnTab: false
      visible: !screen.model.showConsent
      Layout.fillWidth: true
      Layout.fillHeight: true
      clip: true
      currentIndex: screen.model.currentPage
      onCurrentIndexChanged: screen.model.currentPage = currentIndex
      Component.onCompleted: {
        if (contentItem.highlightMoveDuration !== undefined) // qmllint disable type
          contentItem.highlightMoveDuration = 300
      }

      Repeater {
        model: screen.model.pages
        Item {
          id: page
          required property var modelData
          required property int index
          // Each page is a tab of the carousel for a screen reader.
          Accessible.role: Accessible.PageTab
          Accessible.name: "Page " + (index + 1) + " of " + screen.model.pageCount + ": " + modelData.title
          ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 64, 560)
            spacing: 0
            Label {
              Layout.alignment: Qt.AlignHCenter
              text: page.modelData.emoji
              font.pixelSize: Theme.fontHero
            }
            Item { implicitHeight: 32 }
            Label {
              objectName: "pageTitle"
              Layout.fillWidth: true
              text: page.modelData.title
              font.pixelSize: Theme.fontHeadlineLarge
              horizontalAlignment: Text.AlignHCenter
              wrapMode: Text.Wrap
            }
            Item { implicitHeight: 16 }
            Label {
              Layout.fillWidth: true
              text: page.modelData.description
              font.pixelSize: Theme.fontSubtitle
              horizontalAlignment: Text.AlignHCenter
              wrapMode: Text.Wrap
            }
          }
        }
      }
    }

    RowLayout {
      objectName: "carouselBar"
      visible: !screen.model.showConsent
      Layout.fillWidth: true
      Layout.margins: Theme.spacingXl
      Row {
        objectName: "pageDots"
        Accessible.role: Accessible.Indicator
        Accessible.name: "Page " + (screen.model.currentPage + 1) + " of " + screen.model.pageCount
        Repeater {
          model: screen.model.pageCount
          Item {
            id: dot
            required property int index
            width: 16
            height: 8
            Rectangle {
              anchors.centerIn: parent
              width: 8
              height: 8
              radius: Theme.radiusSmall
              color: dot.index === screen.model.currentPage ? screen.Material.primary : Theme.mutedText
            }
          }
        }
      }
      Item { Layout.fillWidth: true }
      Button {
        id: nextButton
        objectName: "nextButton"
        text: screen.model.buttonText
        // Blue 500 in both themes: white text stays readable on it.
        Material.background: Theme.primary
        Material.foreground: Theme.onPrimary
        font.capitalization: Font.MixedCase
        onClicked: screen.model.next()
      }
    }

    Item {
      objectName: "consentStep"
      visible: screen.model.showConsent
      Layout.fillWidth: true
      Layout.fillHeight: true
      ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 480)
        spacing: 0
        Label {
          Layout.alignment: Qt.AlignHCenter
          text: "🔒"
          font.pixelSize: Theme.fontHero
        }
        Item { implicitHeight: 32 }
        Label {
          id: consentTitle
          Layout.fillWidth: true
          text: "Help Us Improve Orvel"
          font.pixelSize: Theme.fontHeadlineLarge
          horizontalAlignment: Text.AlignHCenter
          wrapMode: Text.Wrap
        }
        Item { implicitHeight: 16 }
        Label {
          id: consentText
          Layout.fillWidth: true
          text: "We use Sentry to collect crash reports to fix bugs. No conversation content is ever included. You can change this anytime in Settings."
          font.pixelSize: Theme.fontSubtitle
          horizontalAlignment: Text.AlignHCenter
          wrapMode: Text.Wrap
        }
        Item { implicitHeight: 32 }
        Button {
          id: allowButton
          objectName: "allowButton"
          Layout.fillWidth: true
          text: "Allow Crash Reports"
          Material.background: Theme.primary
          Material.foreground: Theme.onPrimary
          font.capitalization: Font.MixedCase
          enabled: !screen.model.answering
          // A reader on either answer hears the question too.
          Accessible.description: consentTitle.text + ". " + consentText.text
          onClicked: screen.model.allowCrashReports()
        }
        Item { implicitHeight: 12 }
        Button {
          id: declineButton
          objectName: "declineButton"
          Layout.alignment: Qt.AlignHCenter
          text: "No Thanks"
          flat: true
          font.capitalization: Font.MixedCase
          enabled: !screen.model.answering
          Accessible.description: consentTitle.text + ". " + consentText.text
          onClicked: screen.model.declineCrashReports()
        }
        Item { implicitHeight: 24 }
        LinkText {
          objectName: "privacyLink"
          Layout.alignment: Qt.AlignHCenter
          text: "Privacy Policy"
          color: screen.Material.primary
          onActivated: screen.model.openPrivacyPolicy()
        }
      }
    }
  }

  NoticeBar {
    notices: screen.model.notices
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: Theme.spacingMd
  }
}
