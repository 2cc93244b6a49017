#pragma once
// Finds and loads libApp.so at run time and resolves its entry function.
#include "platform/channels/app_entry_point.h"

#include <QLibrary>
#include <QString>

namespace orvel {

class AppLibrary {
public:
  // ORVEL_APP_LIBRARY when set, else libApp.so next to the executable;
  // always an absolute path, so no library search path is consulted.
  static QString locate();

  // Loads the library at path and resolves the entry function; on failure
  // returns false with errorString() saying why.
  bool load(const QString &path);
  AppEntryFunction entry() const { return _entry; }
  const QString &errorString() const { return _error; }

private:
  // Never unloaded: objects App made may run its code until the process ends.
  QLibrary _library;
  AppEntryFunction _entry = nullptr;
  QString _error;
};

} // namespace orvel
