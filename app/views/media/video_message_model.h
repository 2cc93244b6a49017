#pragma once
// The state behind a video in a chat bubble (VideoMessageView.qml): reads
// the record once when created, picks the local file when it passes every
// check and the media rule, else the address, and follows the player that
// the page drives: ready, failed, time-out after 30 s, then the error texts.
// A failure of the address that the connection may have caused (not an
// answer that the file is missing, nor a stream that is no video) can be
// retried, as can a time-out: the source is picked again as at the start.
// It also owns the controls' visibility (hidden 3 s after play starts) and
// the save. Everything runs on the UI thread; the view may go at any time.
//
// The page makes a player only while decoderActive: while the bubble is on
// screen and has settled there (inView, which the page keeps). A local
// file shows its first frame (posterSource) until then and after its
// player has gone; a player made again plays on if it was playing.
#include "core/timers.h"
#include "views/media/media_access_guard.h"
#include "views/media/video_record_info.h"

#include "views/media/media_save_session.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvel {

class VideoMessageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString metadataJson READ metadataJson WRITE setMetadataJson NOTIFY inputChanged)
  Q_PROPERTY(QString fallbackUrl READ fallbackUrl WRITE setFallbackUrl NOTIFY inputChanged)
  Q_PROPERTY(QString serviceLabel READ serviceLabel NOTIFY changed)
  Q_PROPERTY(QString infoLine READ infoLine NOTIFY changed)
  Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
  Q_PROPERTY(QUrl source READ source NOTIFY changed)
  Q_PROPERTY(bool playingFromFile READ playingFromFile NOTIFY changed)
  Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
  Q_PROPERTY(bool showControls READ showControls WRITE setShowControls NOTIFY changed)
  Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY changed)
  Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
  Q_PROPERTY(double playbackSpeed READ playbackSpeed NOTIFY changed)
  Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
  Q_PROPERTY(double volume READ volume NOTIFY changed)
  Q_PROPERTY(qint64 position READ position NOTIFY positionChanged)
  Q_PROPERTY(bool inView READ inView WRITE setInView NOTIFY changed)
  Q_PROPERTY(bool decoderActive READ decoderActive NOTIFY changed)
  Q_PROPERTY(QUrl posterSource READ posterSource NOTIFY changed)
  Q_PROPERTY(bool posterShown READ posterShown WRITE setPosterShown NOTIFY changed)

public:
  static constexpr std::chrono::milliseconds kStartTimeout{30000};
  static constexpr std::chrono::milliseconds kHideControlsAfter{3000};

  explicit VideoMessageModel(QObject *parent = nullptr);
  ~VideoMessageModel() override;

  // Without QML: the rule comes from here instead of the engine.
  void setGuard(MediaAccessGuard guard) { _guard = std::move(guard); }

  const QString &metadataJson() const { return _metadataJson; }
  void setMetadataJson(const QString &json);
  const QString &fallbackUrl() const { return _fallbackUrl; }
  void setFallbackUrl(const QString &url);

  const QString &serviceLabel() const { return _info.serviceLabel; }
  const QString &infoLine() const { return _info.infoLine; }
  const QString &prompt() const { return _info.prompt; }
  const QUrl &source() const { return _source; }
  // The source is the local file: while it starts and after it plays.
  bool playingFromFile() const { return _fromFile; }
  bool isInitialized() const { return _isInitialized; }
  bool hasError() const { return _hasError; }
  const QString &errorMessage() const { return _errorMessage; }
  // The error came from the connection, so trying again may help.
  bool canRetry() const { return _hasError && _retryable; }
  bool showControls() const { return _showControls; }
  void setShowControls(bool show);
  bool playing() const { return _playing; }
  void setPlaying(bool playing);
  bool isSaving() const { return _save.isSaving(); }
  double playbackSpeed() const { return _playbackSpeed; }
  QString speedText() const;
  double volume() const { return _volume; }
  bool inView() const { return _inView; }
  void setInView(bool inView);
  bool decoderActive() const { return _inView && !_hasError && !_source.isEmpty(); }
  // The first frame is asked for only while no player runs, or once it
  // shows: a player starting in view needs no second decoder beside it.
  QUrl posterSource() const { return _inView && !_posterShown ? QUrl() : _posterSource; }
  bool posterShown() const { return _posterShown; }
  void setPosterShown(bool shown);

  // Reads the record and picks the first source (QML calls it when the
  // component is complete; C++ callers call it themselves).
  void start();

  // The player's reports about the current source; connection: the player
  // named it a network error.
  Q_INVOKABLE void playerReady();
  Q_INVOKABLE void playerFailed(const QString &error, bool connection = false);
  // After a failure of the connection: the file, else the address, again.
  Q_INVOKABLE void retry();

  // The player's position reports: taken at most every 66 ms, except while
  // it buffers (then the controls show and stay).
  Q_INVOKABLE void reportPosition(qint64 milliseconds, bool buffering);
  qint64 position() const { return _position; }

  Q_INVOKABLE void tapVideo();
  Q_INVOKABLE void togglePlayPause();
  Q_INVOKABLE void startHideControlsTimer();
  Q_INVOKABLE void cancelHideControlsTimer();
  Q_INVOKABLE void changePlaybackSpeed(double speed);
  Q_INVOKABLE void changeVolume(double volume);
  Q_INVOKABLE static QString formatDuration(qint64 milliseconds);
  Q_INVOKABLE static QString formatSpeed(double speed);
  Q_INVOKABLE static QVariantList speeds();

  // Save: the offer for the dialog ({suggestedName, allowedExtension}), or
  // an empty map when the save ended here (running, or failed with a notice).
  Q_INVOKABLE QVariantMap beginSave();
  Q_INVOKABLE void finishSave(const QUrl &chosen);
  Q_INVOKABLE void cancelSave();

  void classBegin() override {}
  void componentComplete() override;

signals:
  void inputChanged();
  void changed();
  void playRequested();
  void pauseRequested();
  // kind: "success", "error", "info"; for the page's notice bar.
  void notice(const QString &text, const QString &kind, int durationMs);
  void positionChanged();

private:
  enum class Phase { none, file, network, done };

  void pickSource();
  void useAddress();
  void fail(const QString &message, bool retryable = false);
  void armStartTimeout();
  void cancelStartTimeout();
  MediaAccessGuard currentGuard() const;
  // The engine's media timers, taken once: a timer is cancelled where it
  // was started.
  Timers &timers();

  QString _metadataJson;
  QString _fallbackUrl;
  bool _started = false;
  VideoRecordInfo _info;
  std::optional<MediaAccessGuard> _guard;
  Phase _phase = Phase::none;
  bool _fromFile = false;
  QUrl _source;
  bool _isInitialized = false;
  bool _hasError = false;
  QString _errorMessage;
  bool _retryable = false;
  bool _showControls = true;
  bool _playing = false;
  double _playbackSpeed = 1.0;
  double _volume = 1.0;
  qint64 _position = 0;
  // Without a page nothing holds the player back.
  bool _inView = true;
  bool _resumePlaying = true;
  QUrl _posterSource;
  bool _posterShown = false;
  std::optional<qint64> _lastPositionAtMicros;
  MediaSaveSession _save{{QStringLiteral("Video file not found"), QStringLiteral("mp4"), QStringLiteral("\u2713 Video saved"),
                          QStandardPaths::MoviesLocation}};
  Timers *_timers = nullptr;
  std::optional<Timers::TimerId> _startTimer;
  std::optional<Timers::TimerId> _hideTimer;
};

} // namespace orvel
