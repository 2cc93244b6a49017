#include "views/media/video_poster_provider.h"
#include "views/media/video_pipeline_bounds.h"

#include "core/timers.h"

#include <QCache>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

#include <deque>

#include <malloc.h>

namespace orvel {

namespace {
// A frame that will not come (a file that does not decode) ends the wait.
constexpr std::chrono::milliseconds kGrabTimeout{10000};
constexpr int kCacheKilobytes = 16 * 1024;

// Where a response waits for its frame; the response may go first (the
// Image was destroyed), so the grabber hands the frame over through this.
struct Slot {
  QMutex mutex;
  class PosterResponse *response = nullptr;
};

} // namespace

namespace {
class PosterResponse : public QQuickImageResponse {
public:
  explicit PosterResponse(std::shared_ptr<Slot> slot) : _slot(std::move(slot)) {
    QMutexLocker lock(&_slot->mutex);
    _slot->response = this;
  }
  ~PosterResponse() override {
    QMutexLocker lock(&_slot->mutex);
    _slot->response = nullptr;
  }
  QQuickTextureFactory *textureFactory() const override {
    return _image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(_image);
  }
  QString errorString() const override { return _error; }

  // Called with the slot's mutex held.
  void deliver(const QImage &image, const QString &error) {
    _image = image;
    _error = error;
    emit finished();
  }

private:
  std::shared_ptr<Slot> _slot;
  QImage _image;
  QString _error;
};
} // namespace

// Decodes the first frames, one file at a time, on the UI thread (where the
// platform's players live).
class VideoPosterGrabber : public QObject {
public:
  struct Job {
    QString path;
    int width;
    std::shared_ptr<Slot> slot;
  };

  explicit VideoPosterGrabber(std::shared_ptr<MediaAccess::Cell> access) : _access(std::move(access)) {}

  ~VideoPosterGrabber() override {
    cancelTimer();
    release();
    for (const Job &job : _queue) answer(job, {}, QStringLiteral("Stopped"));
  }

  void add(Job job) {
    if (job.path.isEmpty()) {
      answer(job, {}, QStringLiteral("Not a media file"));
      return;
    }
    if (const QImage *hit = _cache.object(cacheKey(job.path, job.width))) {
      answer(job, *hit, {});
      return;
    }
    _queue.push_back(std::move(job));
    if (!_player) next();
  }

private:
  static QString cacheKey(const QString &path, int width) {
    const QFileInfo info(path);
    return QStringLiteral("%1|%2|%3|%4").arg(path).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()).arg(width);
  }

  static void answer(const Job &job, const QImage &image, const QString &error) {
    QMutexLocker lock(&job.slot->mutex);
    if (job.slot->response) job.slot->response->deliver(image, error);
  }

  void next() {
    while (!_queue.empty()) {
      Job job = _queue.front();
      // An Image that went meanwhile needs nothing any more.
      bool wanted = false;
      {
        QMutexLocker lock(&job.slot->mutex);
        wanted = job.slot->response != nullptr;
      }
      if (!wanted) {
        _queue.pop_front();
        continue;
      }
      if (const QImage *hit = _cache.object(cacheKey(job.path, job.width))) {
        _queue.pop_front();
        answer(job, *hit, {});
        continue;
      }
      start(job.path);
      return;
    }
  }

  void start(const QString &path) {
    VideoPipelineBounds::install();
    _player = new QMediaPlayer(this);
    _sink = new QVideoSink(_player);
    _player->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
      if (frame.isValid()) finish(frame.toImage(), {});
    });
    connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
      finish({}, text.isEmpty() ? QStringLiteral("Invalid media") : text);
    });
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
      if (status == QMediaPlayer::InvalidMedia) finish({}, QStringLiteral("Invalid media"));
    });
    {
      QMutexLocker lock(&_access->mutex);
      _timers = &timersOr(_access->timers);
    }
    _timer = _timers->start(kGrabTimeout, [this] {
      _timer.reset();
      finish({}, QStringLiteral("No frame"));
    });
    _player->setSource(QUrl::fromLocalFile(path));
    _player->play();
  }

  void finish(const QImage &frame, const QString &error) {
    if (!_player || _queue.empty()) return;
    cancelTimer();
    const Job job = _queue.front();
    _queue.pop_front();
    // The player goes first: its decoder is not kept for the next file.
    release();
    QImage poster;
    if (!frame.isNull()) {
      poster = frame.scaledToWidth(job.width, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
      _cache.insert(cacheKey(job.path, job.width), new QImage(poster), std::max<qsizetype>(1, poster.sizeInBytes() / 1024));
    }
    answer(job, poster, poster.isNull() ? (error.isEmpty() ? QStringLiteral("No frame") : error) : QString());
    // Not from inside the player's own signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!_player) next();
        },
        Qt::QueuedConnection);
  }

  void release() {
    if (!_player) return;
    _player->disconnect(this);
    _sink->disconnect(this);
    _player->stop();
    // A decoder leaves tens of megabytes behind in the allocator's arenas;
    // once it is gone they go back to the system.
    connect(_player, &QObject::destroyed, [] { malloc_trim(0); });
    _player->deleteLater();
    _player = nullptr;
    _sink = nullptr;
  }

  void cancelTimer() {
    if (_timer) _timers->cancel(*_timer);
    _timer.reset();
  }

  std::deque<Job> _queue;
  QPointer<QMediaPlayer> _player;
  QVideoSink *_sink = nullptr;
  std::shared_ptr<MediaAccess::Cell> _access;
  Timers *_timers = nullptr; // those of the grab under way
  std::optional<Timers::TimerId> _timer;
  QCache<QString, QImage> _cache{kCacheKilobytes};
};

VideoPosterProvider::VideoPosterProvider(std::shared_ptr<MediaAccess::Cell> access)
    : _access(std::move(access)), _grabber(new VideoPosterGrabber(_access)) {}

VideoPosterProvider::~VideoPosterProvider() {
  // The engine lets its providers go on the UI thread, the grabber's own.
  if (QThread::currentThread() == _grabber->thread()) delete _grabber;
  else _grabber->deleteLater();
}

QUrl VideoPosterProvider::sourceFor(const QString &file) {
  return QUrl(
      QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), QString::fromLatin1(QUrl::toPercentEncoding(file))));
}

QQuickImageResponse *VideoPosterProvider::requestImageResponse(const QString &id, const QSize &requestedSize) {
  auto slot = std::make_shared<Slot>();
  auto *response = new PosterResponse(slot);
  const QString path = QUrl::fromPercentEncoding(id.toLatin1());
  QString allowed;
  {
    QMutexLocker lock(&_access->mutex);
    allowed = _access->guard.allowedLocalFile(path);
  }
  const int width = requestedSize.width() > 0 ? requestedSize.width() : kDefaultWidth;
  // Answered from the UI thread, once the reader listens to the response;
  // a refused file is answered with an error there too.
  QMetaObject::invokeMethod(
      _grabber,
      [grabber = _grabber, job = VideoPosterGrabber::Job{allowed, width, slot}]() mutable { grabber->add(std::move(job)); },
      Qt::QueuedConnection);
  return response;
}

} // namespace orvel
