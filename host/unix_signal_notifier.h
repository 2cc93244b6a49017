#pragma once
// Turns Unix signals (SIGTERM, SIGINT, SIGHUP) into calls from the event
// loop: the handler only writes the signal's number into a socket pair,
// whose reading end a QSocketNotifier watches. One instance per process.
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <vector>

#include <signal.h>

namespace orvel {

class UnixSignalNotifier {
public:
  UnixSignalNotifier(std::vector<int> signalNumbers, std::function<void(int signalNumber)> onSignal);
  // Puts the earlier handlers back.
  ~UnixSignalNotifier();
  UnixSignalNotifier(const UnixSignalNotifier &) = delete;
  UnixSignalNotifier &operator=(const UnixSignalNotifier &) = delete;

  // False when the socket pair or a handler could not be set up.
  bool isActive() const { return _active; }

private:
  void drain();

  std::function<void(int)> _onSignal;
  std::vector<std::pair<int, struct sigaction>> _previous;
  int _fds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> _notifier;
  bool _active = false;
};

} // namespace orvel
