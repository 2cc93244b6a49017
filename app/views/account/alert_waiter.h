#pragma once
// One pending alert's answer. answered() is awaited through a queued
// connection, so the waiting flow resumes from the event loop, never inside
// the call that answers (a page being torn down included).
#include <QObject>

namespace orvel {

class AlertWaiter : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  void finish(bool accepted);
  bool accepted() const { return _accepted; }
  bool finished() const { return _finished; }

signals:
  void answered();

private:
  bool _accepted = false;
  bool _finished = false;
};

} // namespace orvel
