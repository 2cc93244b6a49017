#pragma once
// The QML tests' media folders: a documents folder with a generated image
// and, when GStreamer's tools can make one, a real MP4; the engines' media
// rule points there. Exposed to the tests as the singleton MediaFixture.
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class MediaFixtureObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString documents READ documents CONSTANT)
  Q_PROPERTY(QString imagePath READ imagePath CONSTANT)
  Q_PROPERTY(QString videoPath READ videoPath CONSTANT)
  Q_PROPERTY(bool videoAvailable READ videoAvailable CONSTANT)
  Q_PROPERTY(QString outsideDir READ outsideDir CONSTANT)
  // Where a save dialog of an image should open: the user's Pictures, or home.
  Q_PROPERTY(QUrl picturesUrl READ picturesUrl CONSTANT)
  Q_PROPERTY(QString mediaBackend READ mediaBackend CONSTANT)

public:
  explicit MediaFixtureObject(QObject *parent = nullptr);

  QString documents() const { return _dir.path() + QStringLiteral("/docs"); }
  QString imagePath() const { return documents() + QStringLiteral("/gptimage_images/test_pic.png"); }
  QString videoPath() const { return documents() + QStringLiteral("/fal_sora2_videos/test_clip.mp4"); }
  QString outsideDir() const { return _dir.path() + QStringLiteral("/out"); }
  bool videoAvailable() const { return _videoAvailable; }
  // Qt's media backend as chosen by QT_MEDIA_BACKEND ("" = the default, GStreamer here).
  QString mediaBackend() const { return qEnvironmentVariable("QT_MEDIA_BACKEND"); }

  QUrl picturesUrl() const;
  Q_INVOKABLE bool exists(const QUrl &url) const;
  Q_INVOKABLE QUrl outsideUrl(const QString &name) const;

private:
  QTemporaryDir _dir;
  bool _videoAvailable = false;
};
