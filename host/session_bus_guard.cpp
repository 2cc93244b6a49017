/*
 * Keeps one instance per session bus by owning a well-known name. claim exports this object's
 * scriptable slots and then asks for the name without queueing or replacement. askOwnerToRaise
 * calls Raise on whichever process owns the name, and ownerPid asks the daemon for that owner's
 * pid. Raise runs the raise handler only while the guard is accepting. The destructor gives up
 * only the name and object that this guard took.
 */
#include "session_bus_guard.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace orvel {
namespace {

constexpr char kObjectPath[] = "/ai/orvel/app";
constexpr char kInterface[] = "ai.orvel.app.Instance";

} // namespace

SessionBusGuard::SessionBusGuard(QString serviceName) : _serviceName(std::move(serviceName)) {}

// Each release happens only if claim obtained it and the bus is still connected.
SessionBusGuard::~SessionBusGuard() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (_owned && bus.isConnected()) bus.interface()->unregisterService(_serviceName);
  if (_objectRegistered && bus.isConnected()) bus.unregisterObject(QString::fromLatin1(kObjectPath));
}

SessionBusGuard::Claim SessionBusGuard::claim() {
  // A repeated claim after success returns Owned without asking the bus again.
  if (_owned) return Claim::Owned;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) {
    _error = QStringLiteral("no D-Bus session bus (%1)").arg(bus.lastError().message());
    return Claim::NoBus;
  }
  // The object comes first, so a launch that sees the name can always ask.
  if (!_objectRegistered)
    _objectRegistered = bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportScriptableSlots);
  // DontQueueService makes the request fail at once when the name is taken, instead of waiting in
  // line for it. DontAllowReplacement keeps a later launch from taking the name away.
  const auto reply = bus.interface()->registerService(_serviceName, QDBusConnectionInterface::DontQueueService,
                                                      QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) {
    _error = QStringLiteral("the session bus refused the name %1 (%2)").arg(_serviceName, reply.error().message());
    return Claim::NoBus;
  }
  if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    _owned = true;
    return Claim::Owned;
  }
  // Any valid reply other than ServiceRegistered means another process has the name.
  return Claim::HeldByOther;
}

SessionBusGuard::Answer SessionBusGuard::askOwnerToRaise(std::chrono::milliseconds timeout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Answer::NoAnswer;
  QDBusMessage call = QDBusMessage::createMethodCall(_serviceName, QString::fromLatin1(kObjectPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Raise"));
  // Blocks until a reply arrives or the timeout passes; the timeout is clamped to at least 1 ms.
  const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(std::max<qint64>(1, timeout.count())));
  // An error reply, a timeout and a reply without arguments all count as NoAnswer.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return Answer::NoAnswer;
  return reply.arguments().constFirst().toBool() ? Answer::Raised : Answer::Refused;
}

qint64 SessionBusGuard::ownerPid() const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return 0;
  // The daemon answers this itself, so an owner that is stopped or busy does
  // not hold it up.
  const QDBusReply<uint> reply = bus.interface()->servicePid(_serviceName);
  // A failed query gives 0, the header's value for none or unknown.
  return reply.isValid() ? reply.value() : 0;
}

bool SessionBusGuard::Raise() {
  // After stopAccepting, false tells the caller to wait for the name. true is returned even when
  // no raise handler is set.
  if (!_accepting) return false;
  if (_raise) _raise();
  return true;
}

} // namespace orvel
