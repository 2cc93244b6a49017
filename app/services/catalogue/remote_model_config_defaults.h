#pragma once
// The five Remote Config parameters of the model catalogue and their
// built-in values (JSON arrays of model records as text), which apply
// whenever the remote project has no value.
#include <QMap>
#include <QString>
#include <QStringList>

namespace orvel {

class RemoteModelConfigDefaults {
public:
  // In the order they are parsed.
  static const QStringList &parameterNames();
  static QMap<QString, QString> values();
};

} // namespace orvel
