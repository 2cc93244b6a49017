/*
 * Schedules work to run once, on a window's next swapped frame or on a fall-back timer, whichever
 * fires first.
 */
#include "views/startup/first_frame.h"

#include "core/timers.h"

#include <QPointer>

#include <memory>

namespace orvel {

void runAfterNextFrame(QQuickWindow &window, QObject *context, Timers &timers, std::function<void()> work,
                       std::chrono::milliseconds fallback) {
  struct Once {
    std::function<void()> work;
    QMetaObject::Connection frame;
    std::optional<Timers::TimerId> timer;
  };
  // Shared by both triggers: the first to fire disconnects the other, cancels the timer and takes
  // the work, so the second finds it empty.
  auto once = std::make_shared<Once>();
  once->work = std::move(work);
  QPointer<QObject> alive(context);
  auto fire = [once, alive, timers = &timers]() {
    QObject::disconnect(once->frame);
    if (once->timer) timers->cancel(*once->timer);
    once->timer.reset();
    std::function<void()> run = std::move(once->work);
    once->work = nullptr;
    // Runs only while context still exists.
    if (run && alive) run();
  };
  // The frame may be swapped on the render thread: come back to the loop.
  once->frame = QObject::connect(&window, &QQuickWindow::frameSwapped, context, fire, Qt::QueuedConnection);
  once->timer = timers.start(fallback, fire);
}

} // namespace orvel
