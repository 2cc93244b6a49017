// The help page, searching for "pdf".
import QtQuick
import Orvel

FaqScreen {
  model: HelpScreenModel {}
  Component.onCompleted: searchField.text = "pdf"
}
