#pragma once
// A change notifier every fal send is handed; nothing reads or changes it
// yet, and it has no effect on any request. The composition root owns the
// one instance.
#include <QObject>

namespace orvel {

class FalTestMode : public QObject {
  Q_OBJECT
public:
  explicit FalTestMode(QObject *parent = nullptr) : QObject(parent) {}

signals:
  void changed();
};

} // namespace orvel
