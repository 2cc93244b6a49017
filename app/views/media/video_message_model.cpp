#include "views/media/video_message_model.h"
#include "views/media/video_pipeline_bounds.h"

#include "core/errors.h"
#include "utils/error_sanitizer.h"
#include "views/media/media_access.h"
#include "views/media/media_file_saver.h"
#include "views/media/media_time_text.h"
#include "views/media/video_file_check.h"
#include "views/media/video_poster_provider.h"

#include <QPointer>
#include <QQmlEngine>

namespace orvel {

namespace {
const QString kTimedOutText = QStringLiteral("Video took too long to load. Try refreshing or check your connection.");
const QString kFailedPrefix = QStringLiteral("Failed to load video: ");

// What a player says when the host answered for good (the file is not
// there, or not for us) or what came is no video: trying again cannot mend
// it. Any other failure of the address is taken for the connection's (the
// players name a refused or lost connection in many ways, often only as a
// broken stream).
bool answeredForGood(const QString &error) {
  static const QStringList words{QStringLiteral("not found"),     QStringLiteral("forbidden"),
                                 QStringLiteral("unauthorized"),  QStringLiteral("gone"),
                                 QStringLiteral("not supported"), QStringLiteral("could not determine type"),
                                 QStringLiteral("decoder"),       QStringLiteral("codec")};
  for (const QString &w : words)
    if (error.contains(w, Qt::CaseInsensitive)) return true;
  return false;
}
} // namespace

VideoMessageModel::VideoMessageModel(QObject *parent) : QObject(parent) {}

VideoMessageModel::~VideoMessageModel() {
  cancelStartTimeout();
  cancelHideControlsTimer();
}

void VideoMessageModel::setMetadataJson(const QString &json) {
  // Read once, when the view is created; later changes are not followed.
  if (_started || json == _metadataJson) return;
  _metadataJson = json;
  emit inputChanged();
}

void VideoMessageModel::setFallbackUrl(const QString &url) {
  if (_started || url == _fallbackUrl) return;
  _fallbackUrl = url;
  emit inputChanged();
}

void VideoMessageModel::componentComplete() { start(); }

MediaAccessGuard VideoMessageModel::currentGuard() const {
  if (_guard) return *_guard;
  if (QQmlEngine *engine = qmlEngine(this))
    if (MediaAccess *access = MediaAccess::of(*engine)) return access->guard();
  return MediaAccessGuard(); // nothing is allowed without a rule
}

Timers &VideoMessageModel::timers() {
  if (!_timers) _timers = &mediaTimers(qmlEngine(this));
  return *_timers;
}

void VideoMessageModel::start() {
  if (_started) return;
  _started = true;
  const std::optional<VideoRecordInfo> info = VideoRecordInfo::parse(_metadataJson);
  if (!info) {
    fail(QStringLiteral("Invalid message format"));
    return;
  }
  _info = *info;
  pickSource();
}

void VideoMessageModel::pickSource() {
  const MediaAccessGuard guard = currentGuard();
  if (VideoFileCheck::isPlayableLocalFile(_info.path)) {
    const QString allowed = guard.allowedLocalFile(_info.path);
    if (!allowed.isEmpty()) {
      _phase = Phase::file;
      _fromFile = true;
      _source = QUrl::fromLocalFile(allowed);
      _posterSource = VideoPosterProvider::sourceFor(allowed);
      armStartTimeout();
      emit changed();
      return;
    }
  }
  useAddress();
}

void VideoMessageModel::useAddress() {
  const QString address = _info.url.isEmpty() ? _fallbackUrl : _info.url;
  if (address.isEmpty()) {
    fail(QStringLiteral("No video URL available for playback"));
    return;
  }
  // Only HTTPS on a media host reaches the player: no file:// or other
  // schemes, whatever the record says.
  const QString refusal = currentGuard().networkRefusal(address);
  if (!refusal.isEmpty()) {
    fail(kFailedPrefix + ErrorSanitizer::sanitizeError(refusal));
    return;
  }
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid()) {
    fail(kFailedPrefix + ErrorSanitizer::sanitizeError(QStringLiteral("Invalid URL: ") + address));
    return;
  }
  _phase = Phase::network;
  _fromFile = false;
  _posterSource = QUrl();
  _source = url;
  armStartTimeout();
  emit changed();
}

void VideoMessageModel::retry() {
  if (!canRetry()) return;
  _hasError = false;
  _retryable = false;
  _errorMessage.clear();
  pickSource();
}

void VideoMessageModel::fail(const QString &message, bool retryable) {
  cancelStartTimeout();
  _retryable = retryable;
  _phase = Phase::done;
  _fromFile = false;
  _source = QUrl();
  _posterSource = QUrl();
  _hasError = true;
  _errorMessage = message;
  emit changed();
}

void VideoMessageModel::armStartTimeout() {
  cancelStartTimeout();
  // The limit runs while a player tries; none is made off screen.
  if (!_inView) return;
  _startTimer = timers().start(kStartTimeout, [this] {
    _startTimer.reset();
    if (_phase == Phase::file) useAddress();
    else if (_phase == Phase::network) fail(kTimedOutText, true);
  });
}

void VideoMessageModel::cancelStartTimeout() {
  if (_startTimer) timers().cancel(*_startTimer);
  _startTimer.reset();
}

void VideoMessageModel::setInView(bool inView) {
  if (inView == _inView) return;
  // The page makes a player now: its decoder is bounded first.
  if (inView) VideoPipelineBounds::install();
  _inView = inView;
  if (_phase == Phase::file || _phase == Phase::network) {
    if (inView) armStartTimeout();
    else cancelStartTimeout();
  }
  if (!inView && _isInitialized) {
    // The player goes with this change; the next one plays on if this one played.
    _resumePlaying = _playing;
    _playing = false;
    cancelHideControlsTimer();
  }
  emit changed();
}

void VideoMessageModel::setPosterShown(bool shown) {
  if (shown == _posterShown) return;
  _posterShown = shown;
  emit changed();
}

void VideoMessageModel::playerReady() {
  // A late report of a player that went with its bubble.
  if (!_inView) return;
  if (_phase == Phase::done && _isInitialized) {
    // A player made again once the bubble came back on screen.
    if (_resumePlaying) {
      emit playRequested();
      startHideControlsTimer();
    }
    return;
  }
  if (_phase != Phase::file && _phase != Phase::network) return;
  cancelStartTimeout();
  _phase = Phase::done;
  _isInitialized = true;
  emit changed();
  emit playRequested();
  startHideControlsTimer();
}

void VideoMessageModel::playerFailed(const QString &error, bool connection) {
  if (!_inView) return;
  if (_phase == Phase::file) {
    // The local file did not play: the address is tried, without a message.
    cancelStartTimeout();
    useAddress();
  } else if (_phase == Phase::network) {
    fail(error.contains(QLatin1String("timed out")) ? kTimedOutText : kFailedPrefix + ErrorSanitizer::sanitizeError(error),
         connection || !answeredForGood(error));
  }
}

void VideoMessageModel::setShowControls(bool show) {
  if (show == _showControls) return;
  _showControls = show;
  emit changed();
}

void VideoMessageModel::setPlaying(bool playing) {
  if (playing == _playing) return;
  _playing = playing;
  emit changed();
}

void VideoMessageModel::reportPosition(qint64 milliseconds, bool buffering) {
  const qint64 now = timers().clock().monotonicMicros();
  if (!buffering && _lastPositionAtMicros && now - *_lastPositionAtMicros < 66000) return;
  _lastPositionAtMicros = now;
  _position = milliseconds;
  emit positionChanged();
  if (buffering) {
    cancelHideControlsTimer();
    setShowControls(true);
  }
}

void VideoMessageModel::tapVideo() {
  if (_playing) {
    emit pauseRequested();
    cancelHideControlsTimer();
  } else {
    emit playRequested();
    if (_showControls) startHideControlsTimer();
  }
  setShowControls(true);
}

void VideoMessageModel::togglePlayPause() {
  if (_playing) {
    emit pauseRequested();
    cancelHideControlsTimer();
  } else {
    emit playRequested();
    startHideControlsTimer();
  }
}

void VideoMessageModel::startHideControlsTimer() {
  cancelHideControlsTimer();
  _hideTimer = timers().start(kHideControlsAfter, [this] {
    _hideTimer.reset();
    if (_playing) setShowControls(false);
  });
}

void VideoMessageModel::cancelHideControlsTimer() {
  if (_hideTimer) timers().cancel(*_hideTimer);
  _hideTimer.reset();
}

void VideoMessageModel::changePlaybackSpeed(double speed) {
  _playbackSpeed = speed;
  emit changed();
  emit notice(QStringLiteral("Speed: ") + playbackSpeedText(speed), QStringLiteral("info"), 1000);
}

void VideoMessageModel::changeVolume(double volume) {
  _volume = qBound(0.0, volume, 1.0);
  emit changed();
}

QString VideoMessageModel::speedText() const { return playbackSpeedText(_playbackSpeed); }
QString VideoMessageModel::formatDuration(qint64 milliseconds) { return formatMediaDuration(milliseconds); }
QString VideoMessageModel::formatSpeed(double speed) { return playbackSpeedText(speed); }

QVariantList VideoMessageModel::speeds() { return {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0}; }

QVariantMap VideoMessageModel::beginSave() {
  if (_save.isSaving()) return {};
  QPointer<VideoMessageModel> self(this);
  const QVariantMap offer = _save.begin(_info.path, currentGuard(), [self](const QString &text, const QString &kind, int ms) {
    if (self) emit self->notice(text, kind, ms);
  });
  emit changed();
  return offer;
}

void VideoMessageModel::finishSave(const QUrl &chosen) {
  if (!_save.isSaving()) return;
  QPointer<VideoMessageModel> self(this);
  _save.finish(chosen, [self](const QString &text, const QString &kind, int ms) {
    if (self) emit self->notice(text, kind, ms);
  });
  emit changed();
}

void VideoMessageModel::cancelSave() {
  _save.cancel();
  emit changed();
}

} // namespace orvel
