// The home screen with the delete confirmation up.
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
    // Without its fade, so the picture shows it fully open.
    onTriggered: {
      screen.deleteDialog.enter = instant
      screen.confirmDelete(screen.state.idOf("A short poem about autumn"))
    }
  }
}
