/*
 * Locks and unlocks whichever Secret Service collection the "default" alias names, over the
 * session bus. Each entry point first resolves that alias to an object path. Locking uses the
 * service's Lock call. Unlocking opens a plain session and hands the password from the
 * with-keyring.sh file to the daemon's own master-password method. Both then read the collection's
 * Locked property back, so an error-free reply alone never counts as success.
 */
#include "support/e2e/keyring_lock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");

// A Secret Service secret: (session, parameters, value, content type).
struct Secret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

// Fields are marshalled in the Secret Service's (oayays) order; a different order would change the
// D-Bus signature the daemon checks.
QDBusArgument &operator<<(QDBusArgument &out, const Secret &s) {
  out.beginStructure();
  out << s.session << s.parameters << s.value << s.contentType;
  out.endStructure();
  return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, Secret &s) {
  in.beginStructure();
  in >> s.session >> s.parameters >> s.value >> s.contentType;
  in.endStructure();
  return in;
}

} // namespace

// Together with qDBusRegisterMetaType in unlockDefaultCollection, this lets
// QVariant::fromValue(secret) marshal as the struct above.
Q_DECLARE_METATYPE(Secret)

namespace orvel::test {

namespace {

// Defaults to the Service interface; the unlock path reuses it with the daemon's extra interface
// at the same object path.
QDBusInterface service(const QString &interface = QStringLiteral("org.freedesktop.Secret.Service")) {
  return QDBusInterface(kService, kServicePath, interface, QDBusConnection::sessionBus());
}

QString defaultCollection(QString *error) {
  QDBusInterface secrets = service();
  const QDBusReply<QDBusObjectPath> alias = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
  // The service answers "/" for an alias that names no collection, so a valid reply can still mean
  // there is none.
  if (!alias.isValid() || alias.value().path() == QLatin1String("/")) {
    *error = QStringLiteral("no default collection: ") + alias.error().message();
    return {};
  }
  return alias.value().path();
}

} // namespace

QString lockDefaultCollection() {
  QString error;
  const QString collection = defaultCollection(&error);
  if (collection.isEmpty()) return error;
  QDBusInterface secrets = service();
  // Lock takes a list of object paths; only the default collection is passed.
  const QDBusMessage reply =
      secrets.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)}));
  if (reply.type() == QDBusMessage::ErrorMessage) return QStringLiteral("Lock: ") + reply.errorMessage();
  return defaultCollectionLocked() ? QString() : QStringLiteral("the collection did not lock");
}

QString unlockDefaultCollection() {
  qDBusRegisterMetaType<Secret>();
  QString error;
  const QString collection = defaultCollection(&error);
  if (collection.isEmpty()) return error;
  QFile passwordFile(qEnvironmentVariable("ORVEL_TEST_KEYRING_PASSWORD_FILE"));
  if (!passwordFile.open(QIODevice::ReadOnly)) return QStringLiteral("no keyring password file (run under with-keyring.sh)");
  Secret secret;
  secret.value = passwordFile.readAll();
  secret.contentType = QStringLiteral("text/plain");
  // A plain session on this connection carries the password to the daemon.
  QDBusInterface secrets = service();
  const QDBusMessage opened =
      secrets.call(QStringLiteral("OpenSession"), QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString())));
  if (opened.type() == QDBusMessage::ErrorMessage || opened.arguments().size() < 2)
    return QStringLiteral("OpenSession: ") + opened.errorMessage();
  // OpenSession replies with (output, session path); the second argument is the session the secret
  // is bound to.
  secret.session = opened.arguments().at(1).value<QDBusObjectPath>();
  QDBusInterface daemon = service(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"));
  const QDBusMessage unlocked = daemon.call(QStringLiteral("UnlockWithMasterPassword"),
                                            QVariant::fromValue(QDBusObjectPath(collection)), QVariant::fromValue(secret));
  if (unlocked.type() == QDBusMessage::ErrorMessage)
    return QStringLiteral("UnlockWithMasterPassword: ") + unlocked.errorMessage();
  // Success is read back from the Locked property, because a reply without an error is not enough.
  return defaultCollectionLocked() ? QStringLiteral("the collection stayed locked") : QString();
}

bool defaultCollectionLocked() {
  QString error;
  const QString collection = defaultCollection(&error);
  if (collection.isEmpty()) return false;
  QDBusInterface properties(kService, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QDBusConnection::sessionBus());
  const QDBusReply<QDBusVariant> locked =
      properties.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"));
  // A failed Get counts as unlocked.
  return locked.isValid() && locked.value().variant().toBool();
}

} // namespace orvel::test
