#pragma once
// The global error handler of the user interface: every error the QML
// engine reports (a binding that throws, a component that fails) is printed
// by the engine as usual and, when reporting is enabled, captured with the
// tag "error_boundary" = "qml" and the context "qml_error" (library,
// context, silent). A page that fails to build is reported the same way;
// the error view then takes its place.
//
// The same error repeats on every evaluation of its binding (up to every
// 16 ms while a reply streams): each distinct error is captured once.
#include "platform/crash/crash_reporter.h"

#include <QList>
#include <QObject>
#include <QQmlError>
#include <QSet>
#include <QString>

#include <memory>

class QQmlEngine;

namespace orvel {

class QmlErrorReporter : public QObject {
  Q_OBJECT

public:
  static constexpr int kMaxDistinctErrors = 200;

  // Listens to the engine's warnings (if any) for as long as both live.
  QmlErrorReporter(QQmlEngine *engine, std::shared_ptr<CrashReporter> reporter, QObject *parent = nullptr);

  void report(const QList<QQmlError> &errors);
  // A page (such as "RootView.qml") that did not build, with the reason.
  void reportViewFailure(const QString &page, const QString &error);

private:
  void _capture(const QString &description, const QString &context);

  std::shared_ptr<CrashReporter> _reporter;
  QSet<QString> _seen;
};

} // namespace orvel
