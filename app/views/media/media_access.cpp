/*
 * Keeps one engine's media rule, TLS settings and timers in a mutex-guarded Cell that the
 * MediaAccess object, every network manager made by the engine's factory and the poster provider
 * share. installMediaAccess makes the MediaAccess and a factory holder children of the engine, so
 * `of` finds the rule as a direct child and both are deleted with the engine. A repeated install
 * only swaps the rule, which existing managers see through the same Cell.
 */
#include "views/media/media_access.h"

#include "core/timers.h"
#include "views/media/guarded_network_access_manager.h"
#include "views/media/video_poster_provider.h"

#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>

namespace orvel {

namespace {

class GuardedFactory : public QQmlNetworkAccessManagerFactory {
public:
  // Each manager that create returns gets this same Cell, so a later setGuard reaches managers
  // that already exist.
  explicit GuardedFactory(std::shared_ptr<MediaAccess::Cell> cell) : _cell(std::move(cell)) {}
  QNetworkAccessManager *create(QObject *parent) override { return new GuardedNetworkAccessManager(_cell, parent); }

private:
  std::shared_ptr<MediaAccess::Cell> _cell;
};

// The engine does not own its factory; this child of the engine does.
class FactoryHolder : public QObject {
public:
  FactoryHolder(std::shared_ptr<MediaAccess::Cell> cell, QObject *parent) : QObject(parent), factory(std::move(cell)) {}
  // Held by value, so the factory lives exactly as long as the holder that the engine owns.
  GuardedFactory factory;
};

} // namespace

MediaAccess::MediaAccess(MediaAccessGuard guard, QObject *parent) : QObject(parent), _cell(std::make_shared<Cell>()) {
  _cell->guard = std::move(guard);
}

MediaAccess *MediaAccess::of(QQmlEngine &engine) {
  // Only direct children are searched, with any object name, and the first MediaAccess found is
  // returned.
  return engine.findChild<MediaAccess *>(QString(), Qt::FindDirectChildrenOnly);
}

MediaAccessGuard MediaAccess::guard() const {
  QMutexLocker lock(&_cell->mutex);
  // Returns a copy made under the lock, so the caller keeps a whole rule even if another thread
  // replaces it.
  return _cell->guard;
}

void MediaAccess::setGuard(MediaAccessGuard guard) {
  QMutexLocker lock(&_cell->mutex);
  _cell->guard = std::move(guard);
}

void MediaAccess::setTlsConfiguration(QSslConfiguration tls) {
  QMutexLocker lock(&_cell->mutex);
  _cell->tls = std::move(tls);
}

void MediaAccess::setTimers(Timers &timers) {
  QMutexLocker lock(&_cell->mutex);
  _cell->timers = &timers;
}

Timers &MediaAccess::timers() const {
  QMutexLocker lock(&_cell->mutex);
  return timersOr(_cell->timers);
}

Timers &mediaTimers(QQmlEngine *engine) {
  if (engine)
    if (MediaAccess *access = MediaAccess::of(*engine)) return access->timers();
  // A null engine or one without a MediaAccess falls back to timersOr(nullptr), as an unset Cell
  // does.
  return timersOr(nullptr);
}

MediaAccess *installMediaAccess(QQmlEngine &engine, MediaAccessGuard guard) {
  if (MediaAccess *existing = MediaAccess::of(engine)) {
    existing->setGuard(std::move(guard));
    return existing;
  }
  auto *access = new MediaAccess(std::move(guard), &engine);
  auto *holder = new FactoryHolder(access->cell(), &engine);
  // The factory must be set before the engine creates a network manager, since managers made
  // earlier would not go through the rule.
  engine.setNetworkAccessManagerFactory(&holder->factory);
  // The engine owns its image providers; the posters read under the same rule.
  if (!engine.imageProvider(QLatin1String(VideoPosterProvider::kProviderId)))
    engine.addImageProvider(QLatin1String(VideoPosterProvider::kProviderId), new VideoPosterProvider(access->cell()));
  return access;
}

} // namespace orvel
