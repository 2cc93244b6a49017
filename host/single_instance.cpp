/*
 * Keeps one host running per session bus and per data folder. acquire() loops with short pauses
 * until its wait runs out. Each turn it first claims the session-bus name through the guard, then
 * the lock file in the data folder. Taking the lock makes this process Primary, and it then serves
 * a local socket beside the lock. The bus name alone also makes it Primary when no lock can be
 * made. When the name or the lock is held by another process, acquire() asks that holder to raise
 * its window, and a yes ends the launch as HandedOver. stopAccepting() turns later requests into
 * refusals until the destructor closes the socket and lets go of the lock.
 */
#include "single_instance.h"

#include "host_paths.h"
#include "session_bus_guard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

namespace orvel {
namespace {

// The line protocol on the socket: a later launch sends kRequest and a newline; the holder answers
// kRaised after running its raise handler, or kRefused otherwise, also ending with a newline.
constexpr char kRequest[] = "raise";
constexpr char kRaised[] = "raised";
constexpr char kRefused[] = "quitting";

// Between two looks at a holder that is starting or quitting.
constexpr std::chrono::milliseconds kRetryPause{50};

// Milliseconds left of `wait`, never below zero: with a wait of 30000 ms, 29990 ms elapsed gives
// 10, and 30500 ms gives 0. It is an int because the Qt timeouts take one.
int msLeft(std::chrono::milliseconds wait, const QElapsedTimer &elapsed) {
  return static_cast<int>(std::max<qint64>(0, wait.count() - elapsed.elapsed()));
}

} // namespace

// Both paths are the host id with a suffix, made absolute against the folder, so a relative folder
// resolves against the current directory.
SingleInstance::Names SingleInstance::namesFor(const QString &dataFolder) {
  const QDir folder(dataFolder);
  const QString base = QLatin1String(kHostAppId);
  return Names{folder.absoluteFilePath(base + QStringLiteral(".lock")),
               folder.absoluteFilePath(base + QStringLiteral(".socket"))};
}

SingleInstance::Names SingleInstance::forThisUser() {
  // Made first, so the lock can be taken in it whether App has created it
  // yet or not.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QDir().mkpath(data);
  return namesFor(data);
}

// The lock object exists from here on but is only taken in acquire(). With no bus name, _bus stays
// null, and acquire() treats the session as absent from its first turn.
SingleInstance::SingleInstance(Names names, QString busName)
    : _names(std::move(names)), _lock(std::make_unique<QLockFile>(_names.lockFile)) {
  if (!busName.isEmpty()) _bus = std::make_unique<SessionBusGuard>(std::move(busName));
}

void SingleInstance::setRaiseHandler(std::function<void()> raise) {
  // The same handler goes to the bus guard and to this object, so a D-Bus Raise and a socket
  // "raise" run the same function.
  if (_bus) _bus->setRaiseHandler(raise);
  _raise = std::move(raise);
}

void SingleInstance::stopAccepting() {
  if (_bus) _bus->stopAccepting();
  _accepting = false;
}

SingleInstance::~SingleInstance() {
  // The socket goes first: a launch from now on finds no one to ask and
  // waits for the lock, which goes last.
  if (_server) _server->close();
  delete _server;
  // _bus is a member and is destroyed after this body runs, so the session name is given up after
  // the lock.
  _lock.reset();
}

// One turn: claim the bus name if it is not owned yet, then try the lock only if the bus is free,
// then pause kRetryPause unless time is up. A wait of 0 runs exactly one turn.
SingleInstance::Outcome SingleInstance::acquire(std::chrono::milliseconds wait) {
  QElapsedTimer elapsed;
  elapsed.start();
  // Becomes true either without a bus guard or once claim() reports NoBus; from then on the bus is
  // not consulted again.
  bool noBus = !_bus;
  for (;;) {
    // The session first: another launch on this bus shares our keyring,
    // whatever its folders.
    bool busFree = noBus || _bus->owned();
    if (!busFree) {
      switch (_bus->claim()) {
      case SessionBusGuard::Claim::Owned: busFree = true; break;
      case SessionBusGuard::Claim::NoBus: noBus = busFree = true; break;
      case SessionBusGuard::Claim::HeldByOther:
        // The ask gets at most 1 s and at least 1 ms of what is left. With a 30 s wait and 29.5 s
        // elapsed it gets 500 ms; past the wait it still gets 1 ms.
        if (_bus->askOwnerToRaise(std::chrono::milliseconds(std::max(1, std::min(msLeft(wait, elapsed), 1000)))) ==
            SessionBusGuard::Answer::Raised)
          return Outcome::HandedOver;
        // Any other answer leaves busFree false, so the lock is not tried this turn, and the loop
        // pauses and claims again.
        break;
      }
    }
    if (busFree) {
      switch (_tryLock()) {
      // The socket is served only after the lock is held, so the socket-file removal in _listen()
      // cannot hit a live holder's socket.
      case Lock::Held: _listen(); return Outcome::Primary;
      case Lock::CannotCreate:
        if (!noBus) {
          // The session's name still keeps a second writer off our keyring.
          std::fprintf(stderr, "Orvel_AI: cannot create the instance lock %s; guarded by the session bus alone\n",
                       qPrintable(_names.lockFile));
          // No socket is served on this path, so later launches can reach this instance only over
          // the bus.
          return Outcome::Primary;
        }
        // Reached only when the bus is absent, either with no guard or with claim() reporting
        // NoBus. The guard's own reason is quoted when there is one.
        _error = QStringLiteral("cannot make sure no other instance writes this store: %1, and the instance lock %2 "
                                "cannot be created (%3); not starting")
                     .arg(_bus ? _bus->errorString() : QStringLiteral("no session bus guard"), _names.lockFile, _lockError());
        return Outcome::Unavailable;
      case Lock::HeldByOther:
        // With no time left, the handover is skipped and the check at the end of the loop breaks
        // out.
        if (msLeft(wait, elapsed) == 0) break;
        // A refusal or silence returns false; after the pause the lock is tried again and is taken
        // once a quitting holder has let go of it.
        if (_handOver(std::chrono::milliseconds(msLeft(wait, elapsed)))) return Outcome::HandedOver;
        break;
      }
    }
    // Every turn that did not return ends here. QThread::msleep blocks the calling thread, so no
    // events run during the wait.
    if (msLeft(wait, elapsed) == 0) break;
    QThread::msleep(static_cast<unsigned long>(kRetryPause.count()));
  }
  // On timeout the blame goes to the bus owner if a guard exists and another process still owns
  // the name, and otherwise to the lock holder named in the lock file.
  if (_bus && !noBus && !_bus->owned()) {
    _error = QStringLiteral("another instance on this session (process %1) holds the name %2 and neither answered "
                            "nor quit within %3 s; not starting")
                 .arg(_bus->ownerPid())
                 .arg(QLatin1String(kHostAppId))
                 .arg(wait.count() / 1000.0);
    return Outcome::Unavailable;
  }
  qint64 pid = 0;
  QString hostName;
  QString application;
  _lock->getLockInfo(&pid, &hostName, &application);
  _error = QStringLiteral("another instance (process %1) holds %2 and neither answered nor quit within %3 s; not starting")
               .arg(pid)
               .arg(_names.lockFile)
               .arg(wait.count() / 1000.0);
  return Outcome::Unavailable;
}

SingleInstance::Lock SingleInstance::_tryLock() {
  // The folder is made on each try. If that fails, tryLock fails with an error other than
  // LockFailedError, which counts as CannotCreate.
  QDir().mkpath(QFileInfo(_names.lockFile).absolutePath());
  // A lock whose process is gone is stale: tryLock removes it and takes it.
  if (_lock->tryLock(0)) return Lock::Held;
  // Only LockFailedError means a live process holds the lock; permission and other errors mean no
  // lock can be made here at all.
  if (_lock->error() == QLockFile::LockFailedError) return Lock::HeldByOther;
  return Lock::CannotCreate;
}

// Readable text for the last lock error, used only in the Unavailable message; codes without a
// text are printed as numbers.
QString SingleInstance::_lockError() const {
  switch (_lock->error()) {
  case QLockFile::PermissionError: return QStringLiteral("permission denied");
  case QLockFile::UnknownError: return QStringLiteral("unknown error");
  default: return QStringLiteral("error %1").arg(static_cast<int>(_lock->error()));
  }
}

void SingleInstance::_listen() {
  // Holding the lock, any socket file left there is a dead instance's.
  QLocalServer::removeServer(_names.socket);
  // The server has no parent and is deleted in the destructor.
  _server = new QLocalServer;
  // UserAccessOption limits connections to the same user.
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_answer);
  // A failed listen is only logged. This process stays Primary, but later launches on the folder
  // get no answer, find the lock held and end Unavailable once their wait is over.
  if (!_server->listen(_names.socket))
    std::fprintf(stderr, "Orvel_AI: later launches cannot reach this instance (%s: %s)\n", qPrintable(_names.socket),
                 qPrintable(_server->errorString()));
}

void SingleInstance::_answer() {
  // The loop drains every pending connection, since one newConnection signal can stand for
  // several.
  while (QLocalSocket *socket = _server->nextPendingConnection()) {
    // Each socket deletes itself once disconnected, so no list of clients is kept.
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      // A partial line stays buffered until the next readyRead; each connection gets exactly one
      // reply and is then closed.
      if (!socket->canReadLine()) return;
      // An unknown line, or any request after stopAccepting(), gets kRefused, so the launch knows
      // to wait for the lock instead.
      if (socket->readLine().trimmed() == kRequest && _accepting) {
        if (_raise) _raise();
        socket->write(kRaised);
      } else {
        socket->write(kRefused);
      }
      socket->write("\n");
      socket->disconnectFromServer();
    });
  }
}

// A blocking client with one time budget: the connect gets at most 1 s of `left`, and writing and
// reading share whatever remains. For example, with 200 ms left the connect may take up to 200 ms.
bool SingleInstance::_handOver(std::chrono::milliseconds left) {
  QElapsedTimer elapsed;
  elapsed.start();
  QLocalSocket socket;
  socket.connectToServer(_names.socket);
  if (!socket.waitForConnected(std::min(msLeft(left, elapsed), 1000))) return false;
  socket.write(kRequest);
  socket.write("\n");
  socket.waitForBytesWritten(msLeft(left, elapsed));
  QByteArray reply;
  // Reading stops at the first newline, at a disconnect or when the budget is spent.
  while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState) {
    const int wait = msLeft(left, elapsed);
    if (wait == 0 || !socket.waitForReadyRead(wait)) break;
    reply += socket.readAll();
  }
  // The final readAll picks up bytes that came in with the holder's disconnect.
  reply += socket.readAll();
  // Only an exact "raised" after trimming counts; "quitting", an empty reply or a partial one is
  // false.
  return reply.trimmed() == kRaised;
}

} // namespace orvel
