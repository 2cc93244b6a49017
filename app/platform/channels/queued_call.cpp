/*
 * Posts fn to the application object as a queued call, so it runs later from the event loop of
 * that object's thread.
 */
#include "platform/channels/queued_call.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvel {

void queueCall(std::function<void()> fn) {
  auto *app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace orvel
