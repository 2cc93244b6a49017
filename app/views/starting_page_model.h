#pragma once
// What the starting page shows while the start-up sequence runs: the
// product's name and a line on what is happening. The start-up sequence owns
// the model and hands it to the page (its required property "model").
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class StartingPageModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY changed)

public:
  explicit StartingPageModel(QObject *parent = nullptr);

  QString title() const;
  QString statusText() const { return _statusText; }
  void setStatusText(const QString &text);

signals:
  void changed();

private:
  QString _statusText;
};

} // namespace orvel
