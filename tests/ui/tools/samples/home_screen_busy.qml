// The home screen while a reply streams, with a pending attachment.
import QtQuick
import Orvel

HomeScreen {
  id: screen
  property SampleHomeState state: SampleHomeState {}
  model: state.model
  Component.onCompleted: {
    state.attachSampleFile()
    state.loading = true
    state.showNotice("New conversation started")
    state.streamed = "Streaming **now**:\n\n- first point\n- second point"
  }
}
