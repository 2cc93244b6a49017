#pragma once
// One Orvel_AI per user and store, guarded twice: on the D-Bus session,
// whose keyring holds the store (SessionBusGuard), and on the data folder
// the store's files live in, with a lock file there and a local socket
// beside it. Neither depends on the runtime folder, which differs between
// launches from a desktop, a terminal over SSH or a service. A later launch
// on the same session or store hands its window request to the first (which
// brings its window to the front) and exits, so two instances never write
// one history; a launch that can reach neither guard refuses to start.
//
// A lock left by a process that is gone (killed, crashed) is found stale and
// removed by the next start. An instance that is quitting answers requests
// with a refusal; the later launch then waits for it to let go of the lock
// and starts in its place.
//
// Before the host loads `libApp.so`, it takes two guards, neither of which
// depends on the runtime folder (which is another folder, or none, for a
// launch over SSH, from `sudo -E` or from a service):
//
// On the session: the keyring holds the store and belongs to the D-Bus session,
// so the host owns the well-known name `ai.orvel.app` on the session bus
// (`SessionBusGuard`, Qt D-Bus, no queueing, no replacement) and answers
// `Raise` on `/ai/orvel/app` (interface `ai.orvel.app.Instance`). A later
// launch on the same bus, whatever its folders, finds the name taken and calls
// `Raise`; the owner brings its window to the front and answers true, and the
// launch exits with 0. A name dies with its process, so nothing stale is left.
//
// On the data folder: a `QLockFile` `ai.orvel.app.lock` in the XDG data folder
// the store's files and the keyring live in, with the local socket
// `ai.orvel.app.socket` beside it (user access only), for a launch on another
// session that shares the folder. A later launch sends "raise"; the holder
// raises its window and answers "raised". Once a quit has been requested the
// holder answers `Raise` with false and the socket with "quitting", and the
// launch waits for the name and the lock (the holder lets go of them as the
// last thing it does, after App, its window and the library are gone, so the
// next start always finds the store written and free) and starts in its place.
// A lock whose process is gone (killed, crashed) is stale: `QLockFile` sees
// the dead process id and removes it, guarded by the lock's own `flock`, which
// a live holder keeps; the socket file left with it is removed by the next
// holder. A holder that neither answers nor lets go within 30 s (it answers
// once its event loop runs) makes the launch exit with 1 and say who holds
// what, rather than run a second writer. While the session's name is held,
// a free lock in the launch's own data folder counts for nothing: the keyring
// is the session's. With one guard out of reach (no session bus, or a data
// folder where no lock can be made) the other alone keeps the store; with
// neither, the launch says so and exits with 1. The host's process tests give
// each test a `dbus-daemon` of its own.
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace orvel {

class SessionBusGuard;

class SingleInstance : public QObject {
public:
  struct Names {
    QString lockFile;
    QString socket;
  };
  // <dataFolder>/ai.orvel.app.lock and .socket.
  static Names namesFor(const QString &dataFolder);
  // This process's: the XDG data folder the store's files and the keyring
  // live in.
  static Names forThisUser();

  enum class Outcome {
    Primary,     // this process holds the lock and takes requests
    HandedOver,  // the running instance took the request: exit
    Unavailable, // the holder neither answered nor let go in time, or no guard could be had
  };

  // busName empty: no guard on the session bus (tests of the lock alone).
  SingleInstance(Names names, QString busName);
  ~SingleInstance() override;

  // Takes the lock, or hands the window request to the instance that holds
  // it; waits at most `wait` for a holder that is starting or quitting.
  Outcome acquire(std::chrono::milliseconds wait);
  // Why acquire() was Unavailable.
  const QString &errorString() const { return _error; }

  // Primary only: run for each window request of a later launch.
  void setRaiseHandler(std::function<void()> raise);
  // From now on requests are refused, so later launches wait for the lock
  // and the name, which are released when this object is destroyed.
  void stopAccepting();

private:
  enum class Lock { Held, HeldByOther, CannotCreate };
  Lock _tryLock();
  QString _lockError() const;
  void _listen();
  void _answer();
  // Sends the request to the holder: true when it raised its window.
  bool _handOver(std::chrono::milliseconds left);

  Names _names;
  std::unique_ptr<SessionBusGuard> _bus;
  std::unique_ptr<QLockFile> _lock;
  QLocalServer *_server = nullptr;
  std::function<void()> _raise;
  bool _accepting = true;
  QString _error;
};

} // namespace orvel
