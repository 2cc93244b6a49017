#pragma once
// One Orvel_AI per D-Bus session. The store's keyring belongs to the session
// bus, so whatever folders a launch is given (XDG_RUNTIME_DIR unset, another
// one, one others can read), two launches on one bus would write one
// keyring. The first launch owns the well-known name "ai.orvel.app" and
// answers Raise on /ai/orvel/app (interface "ai.orvel.app.Instance"); a later
// launch finds the name taken and asks its owner to bring the window to the
// front. A name dies with its process, so nothing stale is ever left.
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace orvel {

class SessionBusGuard : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "ai.orvel.app.Instance")
public:
  enum class Claim {
    Owned,       // this process holds the name
    HeldByOther, // another process on this bus holds it
    NoBus,       // no session bus to guard on (see errorString())
  };
  enum class Answer {
    Raised,   // the owner brought its window to the front
    Refused,  // the owner is quitting: it lets go of the name soon
    NoAnswer, // no owner any more, or it did not answer in time
  };

  explicit SessionBusGuard(QString serviceName);
  ~SessionBusGuard() override;

  Claim claim();
  Answer askOwnerToRaise(std::chrono::milliseconds timeout);
  bool owned() const { return _owned; }
  // The process that holds the name, as the bus daemon knows it (0: none or
  // unknown), so a launch that gives up can say who is in its way.
  qint64 ownerPid() const;
  const QString &errorString() const { return _error; }

  void setRaiseHandler(std::function<void()> raise) { _raise = std::move(raise); }
  // From now on Raise answers false: a later launch waits for the name.
  void stopAccepting() { _accepting = false; }

public Q_SLOTS:
  Q_SCRIPTABLE bool Raise();

private:
  QString _serviceName;
  std::function<void()> _raise;
  bool _accepting = true;
  bool _owned = false;
  bool _objectRegistered = false;
  QString _error;
};

} // namespace orvel
