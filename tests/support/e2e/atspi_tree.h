#pragma once
// The accessibility tree of a running process as a screen reader gets it:
// over the session's AT-SPI bus (org.a11y.Bus), from the registry's root to
// every node of the application with that process id, as the bridge of its
// toolkit published it. The app needs QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
// (no reader runs to switch its bridge on).
#include <QString>

#include <vector>

namespace orvel::test {

struct AtspiNode {
  QString role; // the role's name: "page tab", "push button", "list item"…
  QString name;
  QString description; // said after the name
  QString path;        // the names of the nodes above it, for messages
  bool showing = false;
};

// Every node of the app, in tree order; empty with *error set when the bus
// or the app cannot be reached.
std::vector<AtspiNode> atspiTreeOf(qint64 pid, QString *error);

// What a reader would stumble on: a shown node of a role that a reader
// announces by its name, with no readable name of its own. One line each.
QStringList atspiUnreadable(const std::vector<AtspiNode> &nodes);

} // namespace orvel::test
