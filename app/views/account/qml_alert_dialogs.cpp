#include "views/account/qml_alert_dialogs.h"

#include <QCoro/QCoroSignal>

namespace orvel {

QmlAlertDialogs::QmlAlertDialogs(QObject *parent) : QObject(parent) {}

QmlAlertDialogs::~QmlAlertDialogs() {
  const QList<Pending> queue = std::exchange(_queue, {});
  for (const Pending &p : queue) p.waiter->finish(false);
}

QCoro::Task<bool> QmlAlertDialogs::show(Alert alert) {
  // Deleted later: the flow may drop the last reference while the waiter's
  // own signal is being delivered.
  const std::shared_ptr<AlertWaiter> waiter(new AlertWaiter, [](AlertWaiter *w) { w->deleteLater(); });
  _queue.append(Pending{std::move(alert), waiter});
  emit changed();
  if (!waiter->finished()) co_await qCoro(waiter.get(), &AlertWaiter::answered);
  const bool accepted = waiter->accepted();
  co_return accepted;
}

void QmlAlertDialogs::answer(bool accepted) {
  if (_queue.isEmpty()) return;
  const Pending current = _queue.takeFirst();
  current.waiter->finish(accepted);
  emit changed();
}

} // namespace orvel
