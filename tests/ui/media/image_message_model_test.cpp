/*
 * Tests three things. The first is how record metadata JSON becomes a label, badge, caption, URL
 * and video flag. The second is how ImageMessageModel chooses a state and a source under a
 * MediaFolders guard. The third is how its save flow, beginSave followed by finishSave or
 * cancelSave, copies the file and reports notices. Each test builds its own MediaFolders, so files
 * and guard start fresh.
 */
#include "views/media/image_message_model.h"
#include "views/media/image_record_info.h"

#include "media_fixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvel {
namespace {

using test::MediaFolders;

TEST(ImageRecordInfo, LabelsAndBadges) {
  struct Case {
    const char *json;
    const char *label;
    const char *badge;
  };
  // A record without a model field uses the default model's label. A record with only a prompt and
  // no type still parses, with a generic label.
  const Case cases[] = {
      {R"({"type":"gpt-image"})", "GPT Image 1 • 1024×1024", "🖼️"},
      {R"({"type":"gpt-image","model":"gpt-image-1-mini"})", "GPT Image 1 Mini • 1024×1024", "🖼️"},
      {R"({"type":"gpt-image-edited"})", "Edited Image • GPT Image 1", "✏️"},
      {R"({"type":"nano-banana-image"})", "Nano Banana • Gemini 2.5 Flash", "🍌"},
      {R"({"type":"fal-nano-banana-image"})", "fal.ai Nano Banana • Gemini 2.5 Flash", "🎨"},
      {R"({"type":"fal-nano-banana-edited-image"})", "Edited Image • Nano Banana", "✏️"},
      {R"({"type":"kontext-edit"})", "Edited Image • FLUX Kontext", "✏️"},
      {R"({"prompt":"x"})", "AI Generated • 1024×1024", "🤖"},
  };
  for (const Case &c : cases) {
    // The second argument is the URL, left empty in these cases.
    const auto info = ImageRecordInfo::parse(QString::fromUtf8(c.json), {});
    ASSERT_TRUE(info) << c.json;
    EXPECT_EQ(info->label, QString::fromUtf8(c.label)) << c.json;
    EXPECT_EQ(info->badge, QString::fromUtf8(c.badge)) << c.json;
  }
  // The caption comes from the instruction field, and the URL from the second argument rather than
  // from the JSON.
  const auto caption = ImageRecordInfo::parse(R"({"type":"kontext-edit","instruction":"make it red"})", "https://m/x");
  EXPECT_EQ(caption->caption, "make it red");
  EXPECT_EQ(caption->url, "https://m/x");
  EXPECT_TRUE(ImageRecordInfo::parse(R"({"type":"fal-kling3-video"})", {})->isVideo);
  // A path that is not a string makes parse return nothing.
  EXPECT_FALSE(ImageRecordInfo::parse(R"({"type":"gpt-image","path":3})", {}));
  // The extension check ignores case, and tiff is not accepted.
  EXPECT_TRUE(ImageRecordInfo::isValidImageFile("/a/b.PNG"));
  EXPECT_FALSE(ImageRecordInfo::isValidImageFile("/a/b.tiff"));
}

TEST(ImageMessageModel, SourceFollowsTheChecksAndTheRule) {
  MediaFolders dirs;
  const QString png = MediaFolders::makeFile(dirs.images() + "/a.png", 100);
  const QString tiff = MediaFolders::makeFile(dirs.images() + "/a.tiff", 100);
  // This file lies under the root but outside the images folder the guard covers.
  const QString outside = MediaFolders::makeFile(dirs.root() + "/outside/a.png", 100);
  // Builds a compact record of one type, leaving out an empty path or URL.
  auto json = [](const QString &path, const QString &url) {
    QJsonObject o{{"type", "gpt-image"}};
    if (!path.isEmpty()) o["path"] = path;
    if (!url.isEmpty()) o["url"] = url;
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  };
  struct Case {
    QString json;
    QString state;
    QUrl source;
  };
  const QUrl remote("https://media.test/a.png");
  // A png path inside the images folder gives a file source at its canonical path. A rejected tiff
  // falls back to its https URL. A path climbing out through .. or lying outside the folder is
  // unavailable. Adding a foreign https URL to an outside path, or giving a plain http URL, is
  // refused. An empty record is unavailable, broken JSON is invalid, and a video type has no
  // source.
  const Case cases[] = {
      {json(png, {}), "file", QUrl::fromLocalFile(QFileInfo(png).canonicalFilePath())},
      {json(tiff, remote.toString()), "network", remote},
      {json(dirs.images() + "/../gptimage_images/a.png", {}), "unavailable", {}},
      {json(outside, {}), "unavailable", {}},
      {json(outside, "https://evil.test/a.png"), "refused", {}},
      {json({}, "http://media.test/a.png"), "refused", {}},
      {json({}, {}), "unavailable", {}},
      {"{not json", "invalid", {}},
      {R"({"type":"veo3-video"})", "video", {}},
  };
  for (const Case &c : cases) {
    // A new model for each case keeps state from carrying over between cases.
    ImageMessageModel model;
    model.setGuard(dirs.guard());
    model.setMetadataJson(c.json);
    EXPECT_EQ(model.state(), c.state) << c.json.toStdString();
    EXPECT_EQ(model.source(), c.source) << c.json.toStdString();
  }
}

TEST(ImageMessageModel, SaveAppendsTheExtensionAndRunsOnce) {
  MediaFolders dirs;
  const QString png = MediaFolders::makeFile(dirs.images() + "/pic.png", 100, "png!");
  ImageMessageModel model;
  model.setGuard(dirs.guard());
  model.setMetadataJson(QStringLiteral(R"({"type":"gpt-image","path":"%1"})").arg(png));
  QSignalSpy notices(&model, &ImageMessageModel::notice);

  QVariantMap offer = model.beginSave();
  EXPECT_EQ(offer.value("suggestedName").toString(), "pic.png");
  EXPECT_EQ(offer.value("allowedExtension").toString(), "png");
  EXPECT_TRUE(model.isSaving());
  // While a save is open, a second beginSave returns an empty map, so only one save runs at a
  // time.
  EXPECT_TRUE(model.beginSave().isEmpty());
  // The chosen name has no extension, so .png is appended.
  model.finishSave(QUrl::fromLocalFile(dirs.root() + "/copy"));
  QFile saved(dirs.root() + "/copy.png");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.read(4), "png!");
  EXPECT_EQ(notices.takeFirst().at(0).toString(), "✓ Image saved");

  model.beginSave();
  // An existing extension in any case is kept and not doubled.
  model.finishSave(QUrl::fromLocalFile(dirs.root() + "/UPPER.PNG"));
  EXPECT_TRUE(QFileInfo::exists(dirs.root() + "/UPPER.PNG"));
  EXPECT_FALSE(QFileInfo::exists(dirs.root() + "/UPPER.PNG.png"));
  notices.clear();

  model.beginSave();
  model.cancelSave(); // the dialog was cancelled: no notice
  EXPECT_TRUE(notices.isEmpty());
  // cancelSave clears the saving state even though no notice is sent.
  EXPECT_FALSE(model.isSaving());

  const QString bare = MediaFolders::makeFile(dirs.images() + "/noext", 100);
  model.setMetadataJson(QStringLiteral(R"({"type":"gpt-image","path":"%1"})").arg(bare));
  offer = model.beginSave();
  // A source without an extension still offers png.
  EXPECT_EQ(offer.value("allowedExtension").toString(), "png");
  model.finishSave(QUrl::fromLocalFile(dirs.root() + "/bare"));
  // The test checks only that a copy exists under the chosen name.
  EXPECT_TRUE(QFileInfo::exists(dirs.root() + "/bare"));

  model.setMetadataJson(R"({"type":"gpt-image","url":"https://media.test/a.png"})");
  notices.clear();
  // A record with only a remote URL has no local file, so beginSave returns empty and emits a
  // failure notice.
  EXPECT_TRUE(model.beginSave().isEmpty());
  EXPECT_EQ(notices.takeFirst().at(0).toString(), "Failed to save: Exception: Image file not found");
}

// The save dialog opens where users keep pictures and videos, in their
// home when that folder is missing; never in the program's working folder.
TEST(ImageMessageModel, SaveDialogOpensInPicturesOrVideosElseHome) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  // HOME and XDG_CONFIG_HOME point at a temporary folder, so QStandardPaths looks for Pictures and
  // Videos there.
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());

  MediaFolders dirs;
  const QString png = MediaFolders::makeFile(dirs.images() + "/pic.png", 100, "png!");
  ImageMessageModel model;
  model.setGuard(dirs.guard());
  model.setMetadataJson(QStringLiteral(R"({"type":"gpt-image","path":"%1"})").arg(png));
  // Before Pictures exists, the folder offered is home.
  EXPECT_EQ(model.beginSave().value("folder").toUrl(), QUrl::fromLocalFile(home.path()));
  model.cancelSave();
  EXPECT_EQ(MediaSaveSession::startFolder(QStandardPaths::MoviesLocation), home.path());

  ASSERT_TRUE(QDir(home.path()).mkpath("Pictures") && QDir(home.path()).mkpath("Videos"));
  EXPECT_EQ(model.beginSave().value("folder").toUrl(), QUrl::fromLocalFile(home.path() + "/Pictures"));
  model.cancelSave();
  EXPECT_EQ(MediaSaveSession::startFolder(QStandardPaths::MoviesLocation), home.path() + "/Videos");

  // isNull tells an unset XDG_CONFIG_HOME from an empty one, so an unset variable is unset again
  // rather than set to empty.
  qputenv("HOME", oldHome);
  if (oldConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", oldConfig);
}

} // namespace
} // namespace orvel
