#pragma once
// For the start-up benchmark, off unless ORVEL_REPORT_FIRST_FRAME is set:
// prints to stderr, once each, the monotonic time of the first frame on
// screen in which a milestone holds, as
//   ORVEL_SCREEN <name> monotonic_ms=<ms>
// A milestone is checked while the scene is synchronised for a frame (the
// event loop is held then, or it is the loop itself), so what it reads is
// what that frame shows; the time is taken when the frame is swapped.
#include <QObject>
#include <QQuickWindow>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace orvel {

class ScreenMilestones : public QObject {
public:
  static bool requested();

  struct Check {
    QByteArray name;
    // Runs on the thread that synchronises the scene: it may only read the
    // window's items and plain state.
    std::function<bool()> holds;
  };

  ScreenMilestones(QQuickWindow &window, std::vector<Check> checks, QObject *parent = nullptr);
  ~ScreenMilestones() override;

  // The name of the item that has the keyboard, or "".
  static QString focusedItemName(QQuickWindow &window);

private:
  struct Milestone;
  std::vector<std::shared_ptr<Milestone>> _milestones;
  QMetaObject::Connection _sync;
  QMetaObject::Connection _swap;
};

} // namespace orvel
