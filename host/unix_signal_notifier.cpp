/*
 * Runs a callback from the Qt event loop for each Unix signal received. The handler writes the
 * signal's number as one byte into one end of a non-blocking socket pair. A QSocketNotifier on the
 * other end calls drain(), which hands each byte to the callback. The file-scope writeFd ties the
 * handler to the single live instance. The constructor refuses to start while writeFd is set, and
 * the destructor puts the earlier handlers back before clearing it.
 */
#include "unix_signal_notifier.h"

#include "host_log.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvel {

namespace {

// -1 means no instance is watching; the type is sig_atomic_t so the handler can read it.
volatile sig_atomic_t writeFd = -1;

void onUnixSignal(int signalNumber) {
  // write() may change errno, so errno is restored for the code the signal interrupted.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  if (writeFd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
  }
  errno = savedErrno;
}

} // namespace

UnixSignalNotifier::UnixSignalNotifier(std::vector<int> signalNumbers, std::function<void(int)> onSignal)
    : _onSignal(std::move(onSignal)) {
  if (writeFd >= 0) {
    qCWarning(lcHost, "Orvel_AI: signals are already being watched");
    return;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, _fds) != 0) {
    qCWarning(lcHost, "Orvel_AI: cannot watch signals: socketpair failed (errno %d)", errno);
    return;
  }
  // A full pipe drops a signal rather than blocking the handler.
  ::fcntl(_fds[0], F_SETFL, ::fcntl(_fds[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(_fds[1], F_SETFL, ::fcntl(_fds[1], F_GETFL) | O_NONBLOCK);
  // Set only after both ends are non-blocking and before any handler is installed, so a signal
  // that comes at once already has somewhere to go.
  writeFd = _fds[1];
  _notifier = std::make_unique<QSocketNotifier>(_fds[0], QSocketNotifier::Read);
  QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] { drain(); });

  _active = true;
  for (const int number : signalNumbers) {
    struct sigaction action {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    if (::sigaction(number, &action, &previous) != 0) {
      qCWarning(lcHost, "Orvel_AI: cannot handle signal %d (errno %d)", number, errno);
      // One failed signal marks the notifier inactive, but the handlers already installed stay.
      _active = false;
      continue;
    }
    _previous.emplace_back(number, previous);
  }
}

UnixSignalNotifier::~UnixSignalNotifier() {
  // Old handlers are restored before writeFd is cleared and the sockets are closed, so no handler
  // of ours writes to a closed descriptor.
  for (const auto &[number, previous] : _previous) ::sigaction(number, &previous, nullptr);
  _notifier.reset();
  // Clears writeFd only when it is this object's descriptor; an instance that refused to start
  // leaves it alone.
  if (_fds[1] >= 0 && writeFd == _fds[1]) writeFd = -1;
  for (const int fd : _fds) {
    if (fd >= 0) ::close(fd);
  }
}

void UnixSignalNotifier::drain() {
  unsigned char buffer[64];
  for (;;) {
    const ssize_t got = ::read(_fds[0], buffer, sizeof buffer);
    // Zero or a failure, such as EAGAIN on the empty non-blocking socket, ends the drain.
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (_onSignal) _onSignal(buffer[i]);
    }
  }
}

} // namespace orvel
