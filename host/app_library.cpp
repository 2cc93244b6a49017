#include "app_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orvel {

QString AppLibrary::locate() {
  const QString configured = qEnvironmentVariable("ORVEL_APP_LIBRARY");
  if (!configured.isEmpty()) return QFileInfo(configured).absoluteFilePath();
  return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("libApp.so"));
}

bool AppLibrary::load(const QString &path) {
  if (!QFileInfo(path).isFile()) {
    _error = QStringLiteral("the App library was not found at %1 (ORVEL_APP_LIBRARY sets its path)").arg(path);
    return false;
  }
  _library.setFileName(path);
  // Resolve every symbol now: a library built against other parts fails
  // here, with a message, rather than later in the middle of a call.
  _library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!_library.load()) {
    _error = QStringLiteral("cannot load the App library: %1").arg(_library.errorString());
    return false;
  }
  _entry = reinterpret_cast<AppEntryFunction>(_library.resolve(kAppEntrySymbol));
  if (!_entry) {
    _error = QStringLiteral("the App library %1 has no entry function %2").arg(path, QLatin1String(kAppEntrySymbol));
    return false;
  }
  return true;
}

} // namespace orvel
