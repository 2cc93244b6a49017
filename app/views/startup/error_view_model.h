#pragma once
// What the error view says when start-up failed or a page did not build:
// "Something went wrong", and "The error has been reported." only when the
// report could leave (reporting enabled and consented), since without
// consent nothing is sent.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class ErrorViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString detail READ detail NOTIFY changed)
  Q_PROPERTY(bool reported READ reported WRITE setReported NOTIFY changed)

public:
  explicit ErrorViewModel(QObject *parent = nullptr);

  QString title() const { return QStringLiteral("Something went wrong"); }
  // Empty while nothing was reported.
  QString detail() const { return _reported ? QStringLiteral("The error has been reported.") : QString(); }
  bool reported() const { return _reported; }
  void setReported(bool reported);

signals:
  void changed();

private:
  bool _reported = false;
};

} // namespace orvel
