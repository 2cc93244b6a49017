/*
 * Tests the rule that decides which local files and network addresses the media views may load. A
 * local file passes only if, once links and '..' are resolved, it is a regular file directly
 * inside a recognised media folder of one of the guard's roots. A network address passes only if
 * it uses HTTPS and its host is a listed one or one label below it. The guard is built from roots
 * and a host list, is queried through allowsLocalFile, allowedLocalFile, allowsSource and
 * networkRefusal, and is finally placed in a MediaAccess::Cell for GuardedNetworkAccessManager.
 */
#include "views/media/guarded_network_access_manager.h"
#include "views/media/media_access.h"
#include "views/media/media_access_guard.h"

#include "media_fixture.h"
#include "support/async_helpers.h"

#include <QFile>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using test::MediaFolders;

// Builds one file of each kind the rule must tell apart: files in the two media folders, an
// outside file, a file at the documents root, one in a non-media subfolder and one a level too
// deep, plus links to the outside.
TEST(MediaAccessGuard, LocalFilesOnlyInsideTheMediaFolders) {
  MediaFolders dirs;
  const MediaAccessGuard guard = dirs.guard();
  const QString video = MediaFolders::makeFile(dirs.videos() + "/clip.mp4", 10);
  const QString image = MediaFolders::makeFile(dirs.images() + "/a.png", 10);
  const QString outside = MediaFolders::makeFile(dirs.root() + "/outside/secret.png", 10);
  const QString inDocs = MediaFolders::makeFile(dirs.documents() + "/notes.png", 10);
  QDir(dirs.documents()).mkpath("other_folder");
  const QString otherFolder = MediaFolders::makeFile(dirs.documents() + "/other_folder/a.png", 10);
  QDir(dirs.images()).mkpath("deeper");
  const QString deeper = MediaFolders::makeFile(dirs.images() + "/deeper/a.png", 10);
  ASSERT_TRUE(QFile::link(outside, dirs.images() + "/link.png"));
  // This link has a media folder name, so only the resolving of links keeps its contents from
  // passing.
  ASSERT_TRUE(QFile::link(dirs.root() + "/outside", dirs.documents() + "/fal_veo3_videos"));

  struct Case {
    QString path;
    bool allowed;
  };
  // The '..' case passes because it resolves to a file that really is in a media folder, while
  // both links fail because their targets lie outside.
  const Case cases[] = {
      {video, true},
      {image, true},
      {dirs.images() + "/../gptimage_images/a.png", true}, // resolves inside
      {outside, false},
      {inDocs, false},
      {otherFolder, false},
      {deeper, false},
      {dirs.images() + "/link.png", false},                      // a link out of the folder
      {dirs.documents() + "/fal_veo3_videos/secret.png", false}, // a linked folder
      {dirs.images() + "/missing.png", false},
      {dirs.images(), false}, // a folder is no file
      {QString(), false},
  };
  for (const Case &c : cases) EXPECT_EQ(guard.allowsLocalFile(c.path), c.allowed) << c.path.toStdString();
  // The path returned is the resolved canonical one, not the text that was passed in.
  EXPECT_EQ(guard.allowedLocalFile(video), QFileInfo(video).canonicalFilePath());
}

// A guard with two roots: a file in the media folders of either root passes.
TEST(MediaAccessGuard, MediaInTheDataFolderAndInTheOldDocumentsFolderAreBothShown) {
  MediaFolders dirs;
  QDir(dirs.root()).mkpath("data/gptimage_images");
  QDir(dirs.root()).mkpath("data2/gptimage_images");
  QDir(dirs.root()).mkpath("docs/gptimage_images2");
  const QString data = dirs.root() + "/data";
  const MediaAccessGuard guard(QStringList{data, dirs.documents()}, test::testMediaHosts());
  const QString fresh = MediaFolders::makeFile(data + "/gptimage_images/new.png", 10);
  const QString old = MediaFolders::makeFile(dirs.videos() + "/old.mp4", 10);
  // data2 begins with the same text as data, and gptimage_images2 begins with a media folder name,
  // so a plain prefix test on the text would admit both.
  const QString siblingRoot = MediaFolders::makeFile(dirs.root() + "/data2/gptimage_images/a.png", 10);
  const QString siblingFolder = MediaFolders::makeFile(dirs.documents() + "/gptimage_images2/a.png", 10);
  EXPECT_TRUE(guard.allowsLocalFile(fresh));
  EXPECT_TRUE(guard.allowsLocalFile(old)) << "what an earlier version saved is still shown";
  // Whole path components only: a root or folder whose name merely begins alike is another place.
  EXPECT_FALSE(guard.allowsLocalFile(siblingRoot));
  EXPECT_FALSE(guard.allowsLocalFile(siblingFolder));
}

// Only exact media folder names pass; a shortened name, an extended one, a bare prefix, a plain
// folder and the parent entry all fail.
TEST(MediaAccessGuard, MediaFolderNames) {
  for (const char *name : {"gptimage_images", "gptimage_edits", "kontext_edits", "fal_nano_banana_images", "fal_sora2_videos",
                           "fal_hailuo02pro_itv_videos"})
    EXPECT_TRUE(MediaAccessGuard::isMediaFolderName(name)) << name;
  for (const char *name : {"Documents", "fal_videos", "fal_x_videos_old", "gptimage", ".."})
    EXPECT_FALSE(MediaAccessGuard::isMediaFolderName(name)) << name;
}

// Hosts listed for the fixture are media.test and run.test, so cdn.media.test passes but
// a.b.media.test, two labels down, does not; data and qrc URLs are refused, and file URLs follow
// the local-file rule.
TEST(MediaAccessGuard, AddressesAndSources) {
  MediaFolders dirs;
  const MediaAccessGuard guard = dirs.guard();
  const QString image = MediaFolders::makeFile(dirs.images() + "/a.png", 10);
  struct Case {
    QUrl url;
    bool allowed;
  };
  const Case cases[] = {
      {QUrl("https://media.test/v.mp4"), true},
      {QUrl("https://cdn.media.test/v.mp4"), true},
      {QUrl("https://a.b.media.test/v.mp4"), false},
      {QUrl("http://media.test/v.mp4"), false},
      {QUrl("https://evil.test/v.mp4"), false},
      {QUrl("ftp://media.test/v.mp4"), false},
      {QUrl("data:image/png;base64,AAAA"), false},
      {QUrl("qrc:/x.png"), false},
      {QUrl::fromLocalFile(image), true},
      {QUrl::fromLocalFile("/etc/passwd"), false},
  };
  for (const Case &c : cases) EXPECT_EQ(guard.allowsSource(c.url), c.allowed) << c.url.toString().toStdString();
  // The refusal text names the scheme when it is not HTTPS, and otherwise the host that is not
  // listed.
  EXPECT_EQ(guard.networkRefusal("http://media.test/x"), "Exception: Security: URL must use HTTPS (got: http)");
  EXPECT_EQ(guard.networkRefusal("https://evil.test/x"), "Exception: Security: URL from unexpected domain: evil.test");
}

// With no roots, file URLs cannot pass, and the other two addresses fail the scheme or host rule.
TEST(GuardedNetworkAccessManager, RefusedAddressesFailWithoutTouchingTheNetwork) {
  auto cell = std::make_shared<MediaAccess::Cell>();
  cell->guard = MediaAccessGuard(QStringList(), test::testMediaHosts());
  GuardedNetworkAccessManager manager(cell);
  for (const char *url : {"http://127.0.0.1:1/x.png", "https://evil.test/x.png", "file:///etc/passwd"}) {
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    // The reply may finish after get returns, so the test waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::ProtocolUnknownError) << url;
    // Each refused reply reports the refused-media: URL in place of the address that was asked
    // for.
    EXPECT_EQ(reply->url(), QUrl("refused-media:")) << url;
  }
}

} // namespace
} // namespace orvel
