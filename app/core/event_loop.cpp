/*
 * Queues fn on the application object, so it runs later in that object's thread.
 */
#include "core/event_loop.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvel {

void postToEventLoop(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace orvel
