#pragma once
// Qt Quick Dialogs' own file dialog (the non-native one) is a popup made by
// the dialog module in the window's overlay: it takes no Material theme from
// the page that opens it, so it would show in the default colours whatever
// the app's theme, and it does not take the keyboard. apply() gives every
// such dialog open in the host item's window the app's theme and accent, as
// the app's own popups bind them, and the keyboard focus.
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QQuickItem>

namespace orvel {

class FileDialogSetup : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  explicit FileDialogSetup(QObject *parent = nullptr) : QObject(parent) {}

  // host: an item whose QML imports QtQuick.Controls.Material, in the window
  // the dialog shows in. Answers how many dialogs were set up.
  Q_INVOKABLE static int apply(QQuickItem *host, bool dark);
};

} // namespace orvel
