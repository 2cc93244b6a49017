/*
 * Turns QML engine warnings and page build failures into crash-report exceptions, each tagged
 * error_boundary "qml" with a "qml_error" context. Both paths go through _capture. It drops
 * everything while the reporter is absent or disabled, captures each distinct pair of context and
 * description once, and captures nothing new after kMaxDistinctErrors distinct pairs.
 */
#include "startup/qml_error_reporter.h"

#include "core/errors.h"

#include <QQmlEngine>

namespace orvel {

QmlErrorReporter::QmlErrorReporter(QQmlEngine *engine, std::shared_ptr<CrashReporter> reporter, QObject *parent)
    : QObject(parent), _reporter(std::move(reporter)) {
  if (engine) connect(engine, &QQmlEngine::warnings, this, &QmlErrorReporter::report);
}

void QmlErrorReporter::report(const QList<QQmlError> &errors) {
  for (const QQmlError &error : errors) {
    QString where;
    if (error.url().isValid()) {
      where = error.url().toString();
      if (error.line() > 0) where += QLatin1Char(':') + QString::number(error.line());
      if (error.column() > 0) where += QLatin1Char(':') + QString::number(error.column());
    }
    // An error without a valid URL gets the context "unknown".
    _capture(error.description(), where.isEmpty() ? QStringLiteral("unknown") : where);
  }
}

void QmlErrorReporter::reportViewFailure(const QString &page, const QString &error) {
  _capture(error, page.isEmpty() ? QStringLiteral("unknown") : page);
}

void QmlErrorReporter::_capture(const QString &description, const QString &context) {
  if (!_reporter || !_reporter->isEnabled()) return;
  // The key joins the context and the description, so the same description from two places is
  // captured once for each place.
  const QString key = context + QLatin1Char('\n') + description;
  // Once 200 keys are stored, even new errors are dropped, which bounds the set's size.
  if (_seen.contains(key) || _seen.size() >= kMaxDistinctErrors) return;
  _seen.insert(key);
  const Json details{{"library", "qml"}, {"context", context.toStdString()}, {"silent", "false"}};
  _reporter->captureException(Exception(description), {{QStringLiteral("error_boundary"), QStringLiteral("qml")}},
                              CrashLevel::Error, Json{{"qml_error", details}});
}

} // namespace orvel
