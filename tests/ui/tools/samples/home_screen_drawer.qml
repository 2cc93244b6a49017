// The home screen over sample conversations with the drawer open.
import QtQuick
import Orvel

HomeScreen {
  id: screen
  property SampleHomeState state: SampleHomeState {}
  model: state.model
  Component.onCompleted: drawer.open()
}
