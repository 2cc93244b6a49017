#pragma once
// A temporary documents folder with the app's media folders, and files of
// exact sizes (sparse, so the 2 GiB bounds cost no disk).
#include "views/media/media_access_guard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvel::test {

inline const QStringList &testMediaHosts() {
  static const QStringList hosts = {QStringLiteral("media.test"), QStringLiteral("run.test")};
  return hosts;
}

class MediaFolders {
public:
  MediaFolders() {
    EXPECT_TRUE(_root.isValid());
    QDir(_root.path()).mkpath(QStringLiteral("docs/fal_sora2_videos"));
    QDir(_root.path()).mkpath(QStringLiteral("docs/gptimage_images"));
    QDir(_root.path()).mkpath(QStringLiteral("outside"));
  }
  QString documents() const { return _root.path() + QStringLiteral("/docs"); }
  QString root() const { return _root.path(); }
  QString videos() const { return documents() + QStringLiteral("/fal_sora2_videos"); }
  QString images() const { return documents() + QStringLiteral("/gptimage_images"); }
  MediaAccessGuard guard() const { return MediaAccessGuard(documents(), testMediaHosts()); }

  // A file of exactly size bytes whose start is head.
  static QString makeFile(const QString &path, qint64 size, const QByteArray &head = {}) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(head.left(size));
    EXPECT_TRUE(file.resize(size));
    return path;
  }

private:
  QTemporaryDir _root;
};

} // namespace orvel::test
