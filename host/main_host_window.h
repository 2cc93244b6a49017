#pragma once
// The main window: the engine's view, and the messenger whose App end the
// host hands to App. With a quit handler set, closing the window and Ctrl+Q
// call it instead of closing, so the window, its engine and App stay alive
// while App saves; the host ends the application when it is done.
#include "platform/channels/in_process_messenger.h"

#include <QQuickView>

#include <functional>
#include <memory>

class QShortcut;

namespace orvel {

class MainHostWindow : public QQuickView {
public:
  MainHostWindow();
  ~MainHostWindow() override;

  // The host's end, for the host's own channels.
  BinaryMessenger &messenger() { return _messenger.hostEnd(); }
  BinaryMessenger &appMessenger() { return _messenger.appEnd(); }

  void setQuitHandler(std::function<void()> handler);
  // Closes every popup of the window that is open (a combo box's list, a
  // sheet). One still open when the window goes closes inside the
  // destruction of the control that owns it, which then handles its focus
  // half destroyed and crashes: the quit closes them first.
  void closePopups();

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  InProcessMessenger _messenger;
  std::function<void()> _quitHandler;
  std::unique_ptr<QShortcut> _quitShortcut;
};

} // namespace orvel
