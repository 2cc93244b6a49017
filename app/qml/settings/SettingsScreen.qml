// The settings page: appearance and chat features, launch at login, the
// e-mail linking card, the legal pages and the account actions. It follows
// its working copy's dark mode at once; every change goes through its model.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Page {
  id: screen
  objectName: "settingsScreen"
  required property SettingsScreenModel model
  title: "Settings"
  Accessible.name: title
  readonly property bool dark: model.darkMode
  readonly property color textColor: Theme.inMode("onSurface", dark)
  readonly property color pageColor: Theme.inMode("background", dark)
  property alias alerts: alerts
  property alias fontSlider: fontSlider

  Material.theme: dark ? Material.Dark : Material.Light
  background: Rectangle { color: screen.pageColor }
  // Escape leaves the page, as the back button does, wherever the keyboard
  // is (an open alert takes its own Escape).
  // The keys start on the page (a reader says its title), and Tab keeps the
  // row it reaches in sight.
  StackView.onActivated: backButton.forceActiveFocus()
  FocusScroller { flickable: scroll.contentItem } // qmllint disable type
  Shortcut {
    // Alt+Left too: the desktop's Back.
    sequences: ["Escape", StandardKey.Back] // qmllint disable unqualified
    enabled: screen.visible && !alerts.dialog.visible
    onActivated: screen.model.back()
  }

  header: ToolBar {
    objectName: "navigationBar"
    Material.foreground: screen.textColor
    background: Rectangle { implicitHeight: 48; color: Qt.alpha(screen.pageColor, 0.8) }
    ToolButton {
      id: backButton
      objectName: "backButton"
      anchors.left: parent.left
      anchors.verticalCenter: parent.verticalCenter
      text: "‹"
      Accessible.name: "Back"
      font.pixelSize: Theme.fontHeadlineLarge
      onClicked: screen.model.back()
    }
    Label {
      anchors.centerIn: parent
      text: "Settings"
      color: screen.textColor
      font.pixelSize: Theme.fontBarTitle
      font.bold: true
    }
  }

  ScrollView {
    id: scroll
    objectName: "settingsScroll"
    // A frame for the rows: a reader meets the page's rows, not a nameless panel.
    Accessible.ignored: true
    anchors.fill: parent
    contentWidth: availableWidth
    clip: true

    ColumnLayout {
      id: column
      width: Math.min(scroll.availableWidth - 32, 680)
      x: (scroll.availableWidth - width) / 2
      spacing: Theme.spacingMd

      SettingsSection {
        title: "Appearance"
        textColor: screen.textColor
        Layout.fillWidth: true
        SettingsRow {
          text: "Dark Mode"
          textColor: screen.textColor
          Switch {
            objectName: "darkModeSwitch"
            Accessible.name: "Dark Mode"
            checked: screen.model.darkMode
            onToggled: screen.model.darkMode = checked
          }
        }
        SettingsRow {
          text: "Font Size"
          textColor: screen.textColor
          Label {
            objectName: "fontSizeValue"
            anchors.verticalCenter: parent.verticalCenter
            text: Math.round(screen.model.fontSize)
            color: screen.textColor
            opacity: 0.7
          }
          Slider {
            id: fontSlider
            objectName: "fontSizeSlider"
            Accessible.name: "Font Size"
            width: 200
            from: 12
            to: 24
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: screen.model.fontSize
            // Every whole value while dragging, not only at the end.
            onMoved: screen.model.fontSize = value
          }
        }
      }

      SettingsSection {
        title: "Features"
        textColor: screen.textColor
        Layout.fillWidth: true
        SettingsRow {
          text: "Multiple Answers Mode"
          textColor: screen.textColor
          Switch {
            objectName: "multipleAnswersSwitch"
            Accessible.name: "Multiple Answers Mode"
            checked: screen.model.multipleAnswersMode
            onToggled: screen.model.multipleAnswersMode = checked
          }
        }
        SettingsRow {
          text: "Syntax Highlighting"
          textColor: screen.textColor
          Switch {
            objectName: "syntaxSwitch"
            Accessible.name: "Syntax Highlighting"
            checked: screen.model.highlightSyntax
            onToggled: screen.model.highlightSyntax = checked
          }
        }
        SettingsRow {
          text: "Show Prompt Options"
          textColor: screen.textColor
          Switch {
            objectName: "promptOptionsSwitch"
            Accessible.name: "Show Prompt Options"
            checked: screen.model.showPromptOptions
            onToggled: screen.model.showPromptOptions = checked
          }
        }
      }

      SettingsSection {
        title: "System"
        textColor: screen.textColor
        Layout.fillWidth: true
        SettingsRow {
          text: "Launch at Login"
          textColor: screen.textColor
          Switch {
            objectName: "launchSwitch"
            Accessible.name: "Launch at Login"
            checked: screen.model.launchAtLogin
            enabled: screen.model.launchSwitchEnabled
            onToggled: {
              screen.model.launchAtLogin = checked
              // The model may have kept its value: show that one.
              checked = Qt.binding(() => screen.model.launchAtLogin)
            }
          }
        }
        Label {
          objectName: "launchError"
          visible: text.length > 0
          Layout.fillWidth: true
          text: screen.model.launchError
          color: Theme.error
          font.pixelSize: Theme.fontSmall
          wrapMode: Text.Wrap
        }
      }

      SettingsSection {
        title: "Cross-Platform Sync"
        textColor: screen.textColor
        Layout.fillWidth: true
        EmailLinkCard {
          account: screen.model.account
          darkMode: screen.dark
        }
      }

      SettingsSection {
        title: "Privacy & Legal"
        textColor: screen.textColor
        Layout.fillWidth: true
        SettingsRow {
          objectName: "privacyRow"
          text: "Privacy Policy"
          textColor: screen.textColor
          tappable: true
          onTapped: screen.model.openPrivacyPolicy()
          Label { text: "›"; font.pixelSize: Theme.fontTitleLarge; color: screen.textColor; opacity: 0.5 }
        }
        SettingsRow {
          objectName: "termsRow"
          text: "Terms of Service"
          textColor: screen.textColor
          tappable: true
          onTapped: screen.model.openTerms()
          Label { text: "›"; font.pixelSize: Theme.fontTitleLarge; color: screen.textColor; opacity: 0.5 }
        }
        SettingsRow {
          text: "Crash Reporting"
          textColor: screen.textColor
          Switch {
            objectName: "crashSwitch"
            Accessible.name: "Crash Reporting"
            checked: screen.model.crashReporting
            onToggled: {
              screen.model.crashReporting = checked
              checked = Qt.binding(() => screen.model.crashReporting)
            }
          }
        }
        SettingsRow {
          objectName: "downloadRow"
          text: "Download My Data"
          textColor: screen.textColor
          tappable: !screen.model.account.exporting
          onTapped: screen.model.account.exportUserData()
          Item {
            width: 28
            height: 28
            Label {
              anchors.centerIn: parent
              visible: !screen.model.account.exporting
              text: "⤓"
              font.pixelSize: Theme.fontTitle
              color: screen.textColor
              opacity: 0.7
            }
            BusyIndicator {
              objectName: "exportSpinner"
              anchors.fill: parent
              running: screen.model.account.exporting
              visible: running
            }
          }
        }
        SettingsRow {
          objectName: "deleteRow"
          text: "Delete My Account"
          textColor: Theme.error
          tappable: true
          onTapped: screen.model.account.deleteAccount()
        }
      }

      Item { implicitHeight: 24 }
    }
  }

  AlertHost {
    id: alerts
    dialogs: screen.model.dialogs
  }

  NoticeBar {
    notices: screen.model.notices
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: Theme.spacingMd
  }
}
