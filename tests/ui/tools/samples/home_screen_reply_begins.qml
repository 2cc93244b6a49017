// The home screen the moment a reply has begun, before any of its text.
import QtQuick
import Orvel

HomeScreen {
  id: screen
  property SampleHomeState state: SampleHomeState {}
  model: state.model
  Component.onCompleted: state.beginReply()
}
