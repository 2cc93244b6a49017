// The help page as it opens.
import QtQuick
import Orvel

FaqScreen {
  model: HelpScreenModel {}
}
