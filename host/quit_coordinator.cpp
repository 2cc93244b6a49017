/*
 * request starts a fallback timer and sends onSystemShutdown to App. Whichever comes first, the
 * timer or App's reply, calls finish. finish runs the quit once and ends any loop that
 * requestAndWait is running. Both callbacks reach the coordinator through a weak pointer to _self,
 * so a late reply after destruction does nothing.
 */
#include "quit_coordinator.h"

#include <QEventLoop>

namespace orvel {

QuitCoordinator::QuitCoordinator(BinaryMessenger &messenger, Timers &timers, std::function<void()> quit)
    : _channel(messenger, kChannel), _timers(timers), _quit(std::move(quit)), _self(std::make_shared<QuitCoordinator *>(this)) {}

QuitCoordinator::~QuitCoordinator() {
  if (_fallback) _timers.cancel(_fallback);
}

void QuitCoordinator::request() {
  if (_requested) return;
  _requested = true;
  std::weak_ptr<QuitCoordinator *> weak = _self;
  const auto finishIfAlive = [weak] {
    if (const auto self = weak.lock()) (*self)->finish();
  };
  _fallback = _timers.start(kFallback, [this, finishIfAlive] {
    // The id is cleared before finishing, so finish does not cancel a timer that has already
    // fired.
    _fallback = 0;
    finishIfAlive();
  });
  // What App answers does not matter: an answer means it is done.
  _channel.invokeMethod(QStringLiteral("onSystemShutdown"), {}, [finishIfAlive](const MethodResponse &) { finishIfAlive(); });
}

void QuitCoordinator::requestAndWait() {
  request();
  // If finish has already run, there is no loop to wait for.
  if (_finished) return;
  QEventLoop loop;
  // finish quits this loop through _waiting; as a QPointer, it turns null once the loop is
  // destroyed.
  _waiting = &loop;
  loop.exec();
}

void QuitCoordinator::finish() {
  if (_finished) return;
  _finished = true;
  if (_fallback) {
    _timers.cancel(_fallback);
    _fallback = 0;
  }
  if (_quit) _quit();
  if (_waiting) _waiting->quit();
}

} // namespace orvel
