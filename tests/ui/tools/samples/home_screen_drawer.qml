// The home screen over sample conversations with the drawer open.
import QtQuick
import Orvel

HomeScreen {
  id: screen
  property SampleHomeState state: SampleHomeState {}
  model: state.model
  // Once the window is up, so the drawer has somewhere to slide in.
  Transition {
    id: instant
    NumberAnimation { property: "position"; to: 1; duration: 0 }
  }
  Timer {
    interval: 1
    running: true
    // Without its slide, so the picture shows it fully open.
    onTriggered: {
      screen.drawer.enter = instant
      screen.drawer.open()
    }
  }
}
