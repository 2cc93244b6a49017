#pragma once
// One timer that may be pending: started, cancelled or fired, and known
// while it waits. Its callback runs only while the context object lives.
#include <QObject>

#include <chrono>
#include <functional>

namespace orvel {

class PendingTimer {
public:
  // Starts the timer, in place of one still pending.
  void start(std::chrono::milliseconds delay, QObject *context, std::function<void()> fire);
  // True when one was pending.
  bool cancel();
  bool isPending() const { return _id != 0; }

private:
  quint64 _id = 0;
};

} // namespace orvel
