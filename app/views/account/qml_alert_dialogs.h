#pragma once
// The alerts of a page: one shown at a time, the rest queued. The page's QML
// (AlertHost.qml) opens a dialog for the current alert and answers through
// answer(); a page that goes away answers every pending alert with false.
#include "views/account/alert_dialogs.h"
#include "views/account/alert_waiter.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class QmlAlertDialogs : public QObject, public AlertDialogs {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the settings page's model")
  Q_PROPERTY(bool pending READ pending NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QString acceptText READ acceptText NOTIFY changed)
  Q_PROPERTY(QString cancelText READ cancelText NOTIFY changed)
  Q_PROPERTY(bool destructive READ destructive NOTIFY changed)
  Q_PROPERTY(bool cancelIsDefault READ cancelIsDefault NOTIFY changed)

public:
  explicit QmlAlertDialogs(QObject *parent = nullptr);
  ~QmlAlertDialogs() override;

  QCoro::Task<bool> show(Alert alert) override;

  bool pending() const { return !_queue.isEmpty(); }
  QString title() const { return pending() ? _queue.first().alert.title : QString(); }
  QString text() const { return pending() ? _queue.first().alert.text : QString(); }
  QString acceptText() const { return pending() ? _queue.first().alert.acceptText : QString(); }
  QString cancelText() const { return pending() ? _queue.first().alert.cancelText : QString(); }
  bool destructive() const { return pending() && _queue.first().alert.destructive; }
  bool cancelIsDefault() const { return pending() && _queue.first().alert.cancelIsDefault; }

  // The current alert's answer: true for its accept button.
  Q_INVOKABLE void answer(bool accepted);

signals:
  void changed();

private:
  struct Pending {
    Alert alert;
    std::shared_ptr<AlertWaiter> waiter;
  };
  QList<Pending> _queue;
};

} // namespace orvel
