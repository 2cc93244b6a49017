#pragma once
// The media access rule of one QML engine. installMediaAccess puts it on the
// engine (registerQmlModule does it with the defaults) together with a
// network access manager factory that refuses every request the rule does
// not allow, so no QML image fetches another address. The media view models
// read the rule from their engine with MediaAccess::of, and the timers their
// waits run on with mediaTimers.
#include "views/media/media_access_guard.h"

#include <QMutex>
#include <QObject>
#include <QSslConfiguration>

#include <memory>
#include <optional>

class QQmlEngine;

namespace orvel {

class Timers;

class MediaAccess : public QObject {
  Q_OBJECT

public:
  // Shared with the network managers, which live on loader threads.
  struct Cell {
    mutable QMutex mutex;
    MediaAccessGuard guard;
    std::optional<QSslConfiguration> tls; // the system's when none
    Timers *timers = nullptr;             // the installed ones when none
  };

  explicit MediaAccess(MediaAccessGuard guard, QObject *parent = nullptr);

  // The engine's rule; null when none was installed (views then load nothing).
  static MediaAccess *of(QQmlEngine &engine);

  MediaAccessGuard guard() const;
  // Replaces the rule, for the managers made later and those made already.
  void setGuard(MediaAccessGuard guard);
  // The TLS settings of media requests (tests trust their own authority).
  void setTlsConfiguration(QSslConfiguration tls);
  // What the media views' waits and clocks run on (they outlive the engine's
  // views); until set, the installed timers.
  void setTimers(Timers &timers);
  Timers &timers() const;

  const std::shared_ptr<Cell> &cell() const { return _cell; }

private:
  std::shared_ptr<Cell> _cell;
};

// Installs the rule on the engine before it makes its first network manager;
// a second call only replaces the rule.
MediaAccess *installMediaAccess(QQmlEngine &engine, MediaAccessGuard guard);

// The timers of the engine's media views (engine may be null): those of its
// MediaAccess, else the installed ones.
Timers &mediaTimers(QQmlEngine *engine);

} // namespace orvel
