/*
 * Reads the accessibility tree of one process from the AT-SPI bus and reports announced controls
 * that carry no readable name. atspiTreeOf asks the bus launcher for the accessibility bus address
 * and connects to it. It then picks, among the registry root's children, the application whose bus
 * name belongs to the given pid. It walks that application depth first, recording role, name,
 * description, breadcrumb path and showing state for each node. atspiUnreadable then filters that
 * list.
 */
#include "support/e2e/atspi_tree.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>

namespace orvel::test {

namespace {

// A D-Bus (so) reference to an accessible: the bus name that owns it and its object path. The
// operators below marshal it as a structure in that field order.
struct ObjectRef {
  QString service;
  QDBusObjectPath path;
};

QDBusArgument &operator<<(QDBusArgument &arg, const ObjectRef &ref) {
  arg.beginStructure();
  arg << ref.service << ref.path;
  arg.endStructure();
  return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, ObjectRef &ref) {
  arg.beginStructure();
  arg >> ref.service >> ref.path;
  arg.endStructure();
  return arg;
}

} // namespace
} // namespace orvel::test

// Declared at global scope so Qt's metatype system can name the types; atspiTreeOf registers them
// with D-Bus before any reply is decoded into them.
Q_DECLARE_METATYPE(orvel::test::ObjectRef)
Q_DECLARE_METATYPE(QList<orvel::test::ObjectRef>)

namespace orvel::test {

namespace {

constexpr const char *kAccessible = "org.a11y.atspi.Accessible";
// ATSPI_STATE_SHOWING: the node is drawn (bit 25 of the first word).
constexpr quint32 kShowingBit = 1u << 25;

// Returns an empty list on an error reply, on no reply within 5000 ms or on an empty reply, so a
// node that does not answer is treated as a leaf.
QList<ObjectRef> childrenOf(const QDBusConnection &bus, const ObjectRef &node) {
  QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path.path(), kAccessible, "GetChildren");
  const QDBusMessage answer = bus.call(call, QDBus::Block, 5000);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return {};
  return qdbus_cast<QList<ObjectRef>>(answer.arguments().first());
}

// Gives an empty string on any failed or empty reply, as the other helpers here do.
QString stringCall(const QDBusConnection &bus, const ObjectRef &node, const char *method) {
  const QDBusMessage answer =
      bus.call(QDBusMessage::createMethodCall(node.service, node.path.path(), kAccessible, method), QDBus::Block, 5000);
  return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() ? answer.arguments().first().toString()
                                                                                      : QString();
}

// Name and Description are properties, read through org.freedesktop.DBus.Properties.Get; its reply
// wraps the value in a variant that is unwrapped here.
QString textProperty(const QDBusConnection &bus, const ObjectRef &node, const QString &property) {
  QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path.path(), "org.freedesktop.DBus.Properties", "Get");
  call << QString::fromLatin1(kAccessible) << property;
  const QDBusMessage answer = bus.call(call, QDBus::Block, 5000);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return {};
  return answer.arguments().first().value<QDBusVariant>().variant().toString();
}

// The state is a list of 32-bit words, and only the first one is tested. An error reply or an
// empty list counts as not showing.
bool showing(const QDBusConnection &bus, const ObjectRef &node) {
  const QDBusMessage answer =
      bus.call(QDBusMessage::createMethodCall(node.service, node.path.path(), kAccessible, "GetState"), QDBus::Block, 5000);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
  const auto words = qdbus_cast<QList<quint32>>(answer.arguments().first());
  return !words.isEmpty() && (words.first() & kShowingBit);
}

void walk(const QDBusConnection &bus, const ObjectRef &node, const QString &path, std::vector<AtspiNode> &out, int depth) {
  // Caps recursion at depth 200 and stops adding nodes once more than 20000 are collected,
  // whatever the tree's shape.
  if (depth > 200 || out.size() > 20000) return;
  AtspiNode n;
  n.role = stringCall(bus, node, "GetRoleName");
  n.name = textProperty(bus, node, QStringLiteral("Name"));
  n.description = textProperty(bus, node, QStringLiteral("Description"));
  n.path = path;
  n.showing = showing(bus, node);
  // The node is recorded before the showing check, so a hidden node is still listed itself; only
  // its children are skipped.
  out.push_back(n);
  // Hidden parts (a closed sheet) are not walked: a reader does not go there.
  if (!n.showing && depth > 0) return;
  // Children get this node's name cut to 30 characters, or its role when the name is empty. For
  // example, a frame with no name under an empty path gives " > frame", and a child named Settings
  // below it gives " > frame > Settings".
  const QString here = path + QStringLiteral(" > ") + (n.name.isEmpty() ? n.role : n.name.left(30));
  for (const ObjectRef &child : childrenOf(bus, node)) walk(bus, child, here, out, depth + 1);
}

// A name is usable when it has at least one letter or digit; an empty name, or one made only of
// spaces or punctuation, is not.
bool usable(const QString &name) {
  return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

} // namespace

// error must point to a string: it is written on every empty return. A found application always
// yields at least its own node, so an empty result means one of those failures.
std::vector<AtspiNode> atspiTreeOf(qint64 pid, QString *error) {
  qDBusRegisterMetaType<ObjectRef>();
  qDBusRegisterMetaType<QList<ObjectRef>>();
  QDBusInterface launcher("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", QDBusConnection::sessionBus());
  const QDBusReply<QString> address = launcher.call("GetAddress");
  if (!address.isValid() || address.value().isEmpty()) {
    *error = QStringLiteral("no accessibility bus: ") + address.error().message();
    return {};
  }
  // A separately named connection to the address from GetAddress, distinct from the session bus
  // that answered the launcher.
  const QDBusConnection bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("orvel-atspi-walk"));
  if (!bus.isConnected()) {
    *error = QStringLiteral("cannot connect to the accessibility bus ") + address.value();
    return {};
  }
  const ObjectRef root{QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath("/org/a11y/atspi/accessible/root")};
  // Compares the pid owning each child's bus name with the requested one; only the first match is
  // walked and returned.
  for (const ObjectRef &app : childrenOf(bus, root)) {
    const QDBusReply<uint> appPid = bus.interface()->servicePid(app.service);
    if (!appPid.isValid() || qint64(appPid.value()) != pid) continue;
    std::vector<AtspiNode> out;
    walk(bus, app, QString(), out, 0);
    return out;
  }
  *error = QStringLiteral("the app is not on the accessibility bus");
  return {};
}

// Lists each showing node whose role is in announced but whose name fails usable, formatted as
// role, quoted name and breadcrumb, e.g. push button "" in > frame > Settings. Hidden nodes are
// never reported.
QStringList atspiUnreadable(const std::vector<AtspiNode> &nodes) {
  static const QStringList announced{"page tab",    "dialog",        "alert",     "list",         "list item",
                                     "push button", "toggle button", "check box", "radio button", "link",
                                     "menu item",   "combo box",     "slider",    "spin button",  "password text"};
  QStringList out;
  for (const AtspiNode &n : nodes)
    if (n.showing && announced.contains(n.role) && !usable(n.name))
      out << QStringLiteral("%1 \"%2\" in%3").arg(n.role, n.name, n.path);
  return out;
}

} // namespace orvel::test
