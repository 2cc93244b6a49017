#pragma once
// Keeps the main window's size, position and maximised state in a small
// INI file between runs.
#include <QString>

class QWindow;

namespace orvel {

class WindowGeometryStore {
public:
  explicit WindowGeometryStore(QString filePath);

  // Applies what was saved, before the window is shown. A size outside
  // sensible bounds, or a position on no screen that is attached now, is
  // left out, so the window keeps its default there.
  void restore(QWindow &window) const;
  // Saves the window's current normal geometry; a maximised window keeps
  // the normal geometry saved earlier.
  void save(const QWindow &window) const;

private:
  QString _filePath;
};

} // namespace orvel
