#pragma once
// The main window: the engine's view, and the messenger whose App end the
// host hands to App.
#include "platform/channels/in_process_messenger.h"

#include <QQuickView>

namespace orvel {

class MainHostWindow : public QQuickView {
public:
  MainHostWindow();

  // The host's end, for the host's own channels.
  BinaryMessenger &messenger() { return _messenger.hostEnd(); }
  BinaryMessenger &appMessenger() { return _messenger.appEnd(); }

private:
  InProcessMessenger _messenger;
};

} // namespace orvel
