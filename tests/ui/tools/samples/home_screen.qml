// The home screen over sample conversations, for screenshots:
//   tests/ui/tools/screenshot --qml tests/ui/tools/samples/home_screen.qml OUT.png
import QtQuick
import Orvel

HomeScreen {
  id: screen
  property SampleHomeState state: SampleHomeState {}
  model: state.model
}
