#pragma once
// The one way out of the host. Every quit request (the window closed,
// Ctrl+Q, a termination signal, the session manager ending the session)
// comes here: App is asked over "app/lifecycle" ("onSystemShutdown") to
// save, and the quit runs once App answers (with anything) or kFallback after
// the first request, whichever comes first; exactly once.
#include "core/timers.h"
#include "platform/channels/method_channel.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QEventLoop;

namespace orvel {

class QuitCoordinator {
public:
  static inline const QString kChannel = QStringLiteral("app/lifecycle");
  static constexpr std::chrono::milliseconds kFallback{2500};

  // The messenger and timers must outlive the coordinator; quit is called
  // at most once, from the event loop.
  QuitCoordinator(BinaryMessenger &messenger, Timers &timers, std::function<void()> quit);
  ~QuitCoordinator();
  QuitCoordinator(const QuitCoordinator &) = delete;
  QuitCoordinator &operator=(const QuitCoordinator &) = delete;

  // Starts the handshake; later requests join the one running.
  void request();
  // request(), then runs the event loop here until the quit has run: for a
  // caller that must not return before App has saved.
  void requestAndWait();

  bool isRequested() const { return _requested; }
  bool isFinished() const { return _finished; }

private:
  void finish();

  MethodChannel _channel;
  Timers &_timers;
  std::function<void()> _quit;
  bool _requested = false;
  bool _finished = false;
  Timers::TimerId _fallback = 0;
  QPointer<QEventLoop> _waiting;
  // App's answer may come after the coordinator is gone.
  std::shared_ptr<QuitCoordinator *> _self;
};

} // namespace orvel
