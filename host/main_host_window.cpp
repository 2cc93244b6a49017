#include "main_host_window.h"

namespace orvel {

MainHostWindow::MainHostWindow() {
  setObjectName(QStringLiteral("MainWindow"));
  setTitle(QStringLiteral("Orvel AI"));
  resize(1200, 800);
  setResizeMode(QQuickView::SizeRootObjectToView);
}

} // namespace orvel
