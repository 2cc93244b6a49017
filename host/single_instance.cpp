#include "single_instance.h"

#include "host_paths.h"

#include <QCryptographicHash>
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

constexpr char kRequest[] = "raise";
constexpr char kRaised[] = "raised";
constexpr char kRefused[] = "quitting";

// Between two looks at a holder that is starting or quitting.
constexpr std::chrono::milliseconds kRetryPause{50};

int msLeft(std::chrono::milliseconds wait, const QElapsedTimer &elapsed) {
  return static_cast<int>(std::max<qint64>(0, wait.count() - elapsed.elapsed()));
}

} // namespace

SingleInstance::Names SingleInstance::namesFor(const QString &runtimeFolder, const QString &dataFolder) {
  const QFileInfo data(dataFolder);
  const QString canonical = data.canonicalFilePath();
  const QString key = canonical.isEmpty() ? QDir::cleanPath(data.absoluteFilePath()) : canonical;
  const QString hash = QString::fromLatin1(
      QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
  const QDir folder(runtimeFolder.isEmpty() ? dataFolder : runtimeFolder);
  const QString base = QStringLiteral("%1-%2").arg(QLatin1String(kHostAppId), hash);
  return Names{folder.absoluteFilePath(base + QStringLiteral(".lock")),
               folder.absoluteFilePath(base + QStringLiteral(".socket"))};
}

SingleInstance::Names SingleInstance::forThisUser() {
  // Made first, so every launch names it by the same canonical path (with
  // its links resolved), whether App has created it yet or not.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QDir().mkpath(data);
  return namesFor(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), data);
}

SingleInstance::SingleInstance(Names names)
    : _names(std::move(names)), _lock(std::make_unique<QLockFile>(_names.lockFile)) {}

SingleInstance::~SingleInstance() {
  // The socket goes first: a launch from now on finds no one to ask and
  // waits for the lock, which goes last.
  if (_server)
    _server->close();
  delete _server;
  _lock.reset();
}

SingleInstance::Outcome SingleInstance::acquire(std::chrono::milliseconds wait) {
  QElapsedTimer elapsed;
  elapsed.start();
  for (;;) {
    if (_tryLock()) {
      _listen();
      return Outcome::Primary;
    }
    const int left = msLeft(wait, elapsed);
    if (left == 0)
      break;
    if (_handOver(std::chrono::milliseconds(left)))
      return Outcome::HandedOver;
    if (msLeft(wait, elapsed) == 0)
      break;
    QThread::msleep(static_cast<unsigned long>(kRetryPause.count()));
  }
  qint64 pid = 0;
  QString hostName;
  QString application;
  _lock->getLockInfo(&pid, &hostName, &application);
  _error = QStringLiteral("another instance (process %1) holds %2 and neither answered nor quit within %3 s")
               .arg(pid)
               .arg(_names.lockFile)
               .arg(wait.count() / 1000.0);
  return Outcome::Unavailable;
}

bool SingleInstance::_tryLock() {
  QDir().mkpath(QFileInfo(_names.lockFile).absolutePath());
  // A lock whose process is gone is stale: tryLock removes it and takes it.
  if (_lock->tryLock(0))
    return true;
  if (_lock->error() == QLockFile::LockFailedError)
    return false;
  // A folder we cannot write to guards nothing; starting beats refusing.
  std::fprintf(stderr, "Orvel_AI: cannot create the instance lock %s; starting without it\n",
               qPrintable(_names.lockFile));
  return true;
}

void SingleInstance::_listen() {
  // Holding the lock, any socket file left there is a dead instance's.
  QLocalServer::removeServer(_names.socket);
  _server = new QLocalServer;
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_answer);
  if (!_server->listen(_names.socket))
    std::fprintf(stderr, "Orvel_AI: later launches cannot reach this instance (%s: %s)\n",
                 qPrintable(_names.socket), qPrintable(_server->errorString()));
}

void SingleInstance::_answer() {
  while (QLocalSocket *socket = _server->nextPendingConnection()) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine())
        return;
      if (socket->readLine().trimmed() == kRequest && _accepting) {
        if (_raise)
          _raise();
        socket->write(kRaised);
      } else {
        socket->write(kRefused);
      }
      socket->write("\n");
      socket->disconnectFromServer();
    });
  }
}

bool SingleInstance::_handOver(std::chrono::milliseconds left) {
  QElapsedTimer elapsed;
  elapsed.start();
  QLocalSocket socket;
  socket.connectToServer(_names.socket);
  if (!socket.waitForConnected(std::min(msLeft(left, elapsed), 1000)))
    return false;
  socket.write(kRequest);
  socket.write("\n");
  socket.waitForBytesWritten(msLeft(left, elapsed));
  QByteArray reply;
  while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState) {
    const int wait = msLeft(left, elapsed);
    if (wait == 0 || !socket.waitForReadyRead(wait))
      break;
    reply += socket.readAll();
  }
  reply += socket.readAll();
  return reply.trimmed() == kRaised;
}

} // namespace orvel
