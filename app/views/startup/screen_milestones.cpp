/*
 * Watches a window's frames: after each scene synchronisation it marks the milestones whose check
 * holds, and on the next swap it prints each marked milestone once, with the monotonic time.
 */
#include "views/startup/screen_milestones.h"

#include <QQuickItem>

#include <cstdio>
#include <ctime>

namespace orvel {

// Kept behind shared pointers because the atomic flags can be neither copied nor moved.
struct ScreenMilestones::Milestone {
  QByteArray name;
  std::function<bool()> holds;
  std::atomic_bool shown{false}; // in a synchronised frame, not yet swapped
  std::atomic_bool reported{false};
};

bool ScreenMilestones::requested() { return qEnvironmentVariableIsSet("ORVEL_REPORT_FIRST_FRAME"); }

ScreenMilestones::ScreenMilestones(QQuickWindow &window, std::vector<Check> checks, QObject *parent) : QObject(parent) {
  for (Check &check : checks) {
    auto m = std::make_shared<Milestone>();
    m->name = std::move(check.name);
    m->holds = std::move(check.holds);
    _milestones.push_back(std::move(m));
  }
  // Both run on the render thread where there is one: direct connections.
  _sync = connect(
      &window, &QQuickWindow::afterSynchronizing, this,
      [this] {
        for (const auto &m : _milestones)
          if (!m->reported && !m->shown && m->holds()) m->shown = true;
      },
      Qt::DirectConnection);
  _swap = connect(
      &window, &QQuickWindow::frameSwapped, this,
      [this] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        for (const auto &m : _milestones) {
          // exchange marks the milestone reported and tells whether it already was, so each one
          // prints once.
          if (!m->shown || m->reported.exchange(true)) continue;
          // Milliseconds with a fraction: 12 s and 500000 ns print as 12000.500.
          std::fprintf(stderr, "ORVEL_SCREEN %s monotonic_ms=%.3f\n", m->name.constData(), now.tv_sec * 1e3 + now.tv_nsec / 1e6);
          std::fflush(stderr);
        }
      },
      Qt::DirectConnection);
}

ScreenMilestones::~ScreenMilestones() {
  // Cut here because _milestones is destroyed before ~QObject would disconnect, and a
  // render-thread signal could otherwise still reach the lambdas.
  disconnect(_sync);
  disconnect(_swap);
}

QString ScreenMilestones::focusedItemName(QQuickWindow &window) {
  const QQuickItem *item = window.activeFocusItem();
  return item ? item->objectName() : QString();
}

} // namespace orvel
