/*
 * Builds the QML tests' media tree inside one temporary directory: a docs folder with an image
 * subfolder and a video subfolder, plus an out folder. The constructor always writes the image. It
 * also tries to encode a short MP4 with gst-launch-1.0, first with x264enc and then with
 * openh264enc, keeping the file only when a run succeeds. videoAvailable reports which way that
 * went. Every path getter derives from the same temporary directory, which goes away with the
 * object.
 */
#include "media_fixture_object.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

MediaFixtureObject::MediaFixtureObject(QObject *parent) : QObject(parent) {
  // The folders are made first, since neither QImage::save nor filesink creates a missing folder.
  QDir(_dir.path()).mkpath(QStringLiteral("docs/gptimage_images"));
  QDir(_dir.path()).mkpath(QStringLiteral("docs/fal_sora2_videos"));
  QDir(_dir.path()).mkpath(QStringLiteral("out"));
  QImage image(800, 600, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 800, 600);
  gradient.setColorAt(0, QColor("#1976D2"));
  gradient.setColorAt(1, QColor("#FFB300"));
  painter.fillRect(image.rect(), gradient);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(64);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Test image"));
  painter.end();
  image.save(imagePath());

  // A real H.264 MP4 of 3 s, when the GStreamer tools and plug-ins are here.
  const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
  if (!gst.isEmpty()) {
    for (const char *encoder : {"x264enc", "openh264enc"}) {
      QProcess process;
      process.start(gst, {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=90"),
                          QStringLiteral("!"), QStringLiteral("video/x-raw,width=320,height=180,framerate=30/1"),
                          QStringLiteral("!"), QStringLiteral("videoconvert"), QStringLiteral("!"), QString::fromLatin1(encoder),
                          QStringLiteral("!"), QStringLiteral("mp4mux"), QStringLiteral("!"), QStringLiteral("filesink"),
                          QStringLiteral("location=") + videoPath()});
      process.waitForFinished(60000);
      // A file of at least 102400 bytes counts as a real clip. A smaller or failed result moves on
      // to the next encoder, which writes to the same path.
      if (process.exitCode() == 0 && QFileInfo(videoPath()).size() >= 102400) {
        _videoAvailable = true;
        break;
      }
    }
  }
  // Removes what failed attempts left behind, so the video path does not exist whenever
  // videoAvailable is false.
  if (!_videoAvailable) QFile::remove(videoPath());
}

// A URL that is not a local file gives an empty path, which does not exist, so the result is
// false.
bool MediaFixtureObject::exists(const QUrl &url) const { return QFileInfo::exists(url.toLocalFile()); }

QUrl MediaFixtureObject::outsideUrl(const QString &name) const {
  return QUrl::fromLocalFile(outsideDir() + QLatin1Char('/') + name);
}

QUrl MediaFixtureObject::picturesUrl() const {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // Falls back to home when the Pictures location is not an existing folder.
  return QUrl::fromLocalFile(QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
}
