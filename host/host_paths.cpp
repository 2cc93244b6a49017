/*
 * Builds the path of the window geometry file, in a folder named after the app id.
 */
#include "host_paths.h"

#include <QDir>

namespace orvel {

QString windowGeometryFile(const QString &configHome) {
  return QDir(configHome).absoluteFilePath(QStringLiteral("%1/window.ini").arg(QLatin1String(kHostAppId)));
}

} // namespace orvel
