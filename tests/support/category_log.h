#pragma once
// Collects the lines logged under one category, with its debug level turned
// on, for the life of the object.
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace orvel::test {

class CategoryLog {
public:
  explicit CategoryLog(const char *category) {
    _category() = QString::fromLatin1(category);
    lines().clear();
    QLoggingCategory::setFilterRules(QStringLiteral("%1.debug=true").arg(_category()));
    _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
      if (context.category && _category() == QLatin1String(context.category)) lines() << msg;
    });
  }
  ~CategoryLog() {
    qInstallMessageHandler(_previous);
    QLoggingCategory::setFilterRules(QString());
  }
  CategoryLog(const CategoryLog &) = delete;
  CategoryLog &operator=(const CategoryLog &) = delete;

  static QStringList &lines() {
    static QStringList captured;
    return captured;
  }

private:
  static QString &_category() {
    static QString name;
    return name;
  }
  QtMessageHandler _previous;
};

} // namespace orvel::test
