// The home screen with the feedback sheet up, some text typed, and the
// notice of a machine without a mail program above it.
import QtQuick
import Orvel

HomeScreen {
  id: screen
  property SampleHomeState state: SampleHomeState {}
  model: state.model
  Transition { id: instant }
  Timer {
    interval: 1
    running: true
    // Without its slide, so the picture shows it fully open.
    onTriggered: {
      const sheet = screen.feedbackSheet
      screen.state.mailOpens = false
      sheet.enter = instant
      sheet.open()
      sheet.text = "Love the app, but the dark theme could be darker."
      send.start()
    }
  }
  // Once the sheet is up, as a press of Send would.
  Timer {
    id: send
    interval: 100
    onTriggered: screen.feedbackSheet.feedback.send(screen.feedbackSheet.text)
  }
}
