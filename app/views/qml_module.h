#pragma once
// The QML module "Orvel" (version 1.0): the pages under app/qml and the C++
// view models under app/views, compiled into libApp. The module has no
// plug-in: the QML plug-in loader never finds types in a library that the
// host loads at run time, so whoever owns an engine registers the module on
// it before loading a page (the entry function; the QML tests' set-up).
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QQmlEngine;
class QQuickView;

namespace orvel {

// Registers the module's C++ types (once per process), makes its QML files
// importable on this engine, and selects the Material style of Qt Quick
// Controls, which must happen before the first page that imports Controls.
void registerQmlModule(QQmlEngine &engine);

// The address of a QML file of the module, such as "StartingPage.qml".
QUrl qmlModuleUrl(const QString &file);

// Makes the module's page file the root of the view, created with the given
// initial (required) properties. Returns "" on success, else why it failed;
// the view is then left as it was.
QString setRootPage(QQuickView &view, const QString &file, const QVariantMap &initialProperties = {});

} // namespace orvel
