#pragma once
// One Orvel_AI per user and store. The first launch holds a lock file in the
// user's runtime folder, named after the data folder the store lives in, and
// listens on a local socket beside it; a later launch on the same store hands
// its window request over that socket (the first brings its window to the
// front) and exits, so two instances never write one history.
//
// A lock left by a process that is gone (killed, crashed) is found stale and
// removed by the next start. An instance that is quitting answers requests
// with a refusal; the later launch then waits for it to let go of the lock
// and starts in its place.
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace orvel {

class SingleInstance : public QObject {
public:
  struct Names {
    QString lockFile;
    QString socket;
  };
  // <folder>/ai.orvel.app-<16 hex digits of the SHA-256 of dataFolder>.lock
  // and .socket, where folder is runtimeFolder, or dataFolder when no
  // runtime folder is known.
  static Names namesFor(const QString &runtimeFolder, const QString &dataFolder);
  // This process's: Qt's runtime location ($XDG_RUNTIME_DIR) and the XDG
  // data folder the store's files and the keyring live in.
  static Names forThisUser();

  enum class Outcome {
    Primary,     // this process holds the lock and takes requests
    HandedOver,  // the running instance took the request: exit
    Unavailable, // the holder neither answered nor let go in time
  };

  explicit SingleInstance(Names names);
  ~SingleInstance() override;

  // Takes the lock, or hands the window request to the instance that holds
  // it; waits at most `wait` for a holder that is starting or quitting.
  Outcome acquire(std::chrono::milliseconds wait);
  // Why acquire() was Unavailable.
  const QString &errorString() const { return _error; }

  // Primary only: run for each window request of a later launch.
  void setRaiseHandler(std::function<void()> raise) { _raise = std::move(raise); }
  // From now on requests are refused, so later launches wait for the lock,
  // which is released when this object is destroyed.
  void stopAccepting() { _accepting = false; }

private:
  bool _tryLock();
  void _listen();
  void _answer();
  // Sends the request to the holder: true when it raised its window.
  bool _handOver(std::chrono::milliseconds left);

  Names _names;
  std::unique_ptr<QLockFile> _lock;
  QLocalServer *_server = nullptr;
  std::function<void()> _raise;
  bool _accepting = true;
  QString _error;
};

} // namespace orvel
