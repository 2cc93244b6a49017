// Where generated media live, in the real Orvel_AI window: an image made
// with GPT Image 1 (the loopback upstream answers with a picture) lands in
// the app's data folder and not in the user's documents; an image an
// earlier version saved in ~/Documents is still shown; "Delete Everything"
// removes the media folders in both places and nothing beside them. A home,
// data and documents folder of the test's own; real X input.
#include "models/conversation.h"
#include "models/conversations_record.h"
#include "models/media_folders.h"
#include "models/media_result_record.h"
#include "orvel_build_settings.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/window_run.h"
#include "support/e2e/window_steps.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace orvel;
using namespace orvel::test;

namespace {

const QSize kWindow(1200, 1000);
const QString kOldTitle = QStringLiteral("An old lighthouse");
const QString kPrompt = QStringLiteral("a lighthouse at dusk");
// Far apart, so a shot tells which picture shows.
const QColor kOldColour(220, 40, 40);
const QColor kNewColour(30, 160, 90);

// A picture of about that colour, with a little noise: the service takes
// no image smaller than a kilobyte.
QByteArray png(const QColor &colour) {
  QImage image(256, 192, QImage::Format_RGB32);
  quint32 noise = 12345;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      noise = noise * 1103515245u + 12345u;
      const int d = int((noise >> 16) % 9) - 4;
      image.setPixelColor(x, y,
                          QColor(std::clamp(colour.red() + d, 0, 255), std::clamp(colour.green() + d, 0, 255),
                                 std::clamp(colour.blue() + d, 0, 255)));
    }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray fileBytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below root, as paths relative to it.
QStringList filesBelow(const QString &root) {
  QStringList files;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
  files.sort();
  return files;
}

// Every media folder below root, wherever the app's own folder is.
QStringList mediaFoldersBelow(const QString &root) {
  QStringList folders;
  QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (media_folders::isName(QFileInfo(path).fileName())) folders << path;
  }
  folders.sort();
  return folders;
}

class MediaFoldersTest : public RealWindowFixture {
protected:
  MediaFoldersTest() : RealWindowFixture(QStringLiteral("e2e-media-anthropic-key"), QStringLiteral("media-folders")) {}

  void TearDown() override {
    if (run) appLogs << run->log();
    RealWindowFixture::TearDown();
    run.reset();
  }

  // The store exactly as the app opens it, its sealed files in this test's
  // data folder.
  std::shared_ptr<KeyValueBackend> openStore() override {
    return FileBackedSecretStore::overSecretService(
        QString(), dataHome() + QLatin1Char('/') + QString::fromUtf8(build::kBundleId) + QStringLiteral("/secure-store"));
  }

  // The proxy also holds an OpenAI key, its images endpoint the loopback's.
  QProcessEnvironment proxyEnvironment() const override {
    QProcessEnvironment env = RealWindowFixture::proxyEnvironment();
    env.insert("OPENAI_API_KEY", "e2e-media-openai-key");
    env.insert("OPENAI_BASE_URL", upstream.url(QStringLiteral("/openai")).toString());
    return env;
  }

  QString dataHome() const { return home.filePath(QStringLiteral("data")); }
  QString documents() const { return home.filePath(QStringLiteral("Documents")); }

  QProcessEnvironment appEnvironment() const {
    QProcessEnvironment env = RealWindowFixture::appEnvironment();
    env.insert("XDG_DATA_HOME", dataHome());
    return env;
  }

  WindowProcess &w() { return run->window(); }

  void shot(const QString &name) {
    w().waitFor([] { return true; });
    w().waitFor([] { return true; });
    EXPECT_TRUE(run->shot(name)) << "no screenshot " << name.toStdString();
  }

  // The colour of the middle of the shown picture in a shot.
  QColor pictureColour(const QString &shotName) {
    const auto picture = w().item("messageImage");
    const QImage image(shots + QLatin1Char('/') + shotName + QStringLiteral(".png"));
    if (!picture || image.isNull() || !image.rect().contains(picture->rect.center())) return QColor();
    return image.pixelColor(picture->rect.center());
  }
  static bool near(const QColor &a, const QColor &b) {
    return a.isValid() && std::abs(a.red() - b.red()) < 30 && std::abs(a.green() - b.green()) < 30 &&
           std::abs(a.blue() - b.blue()) < 30;
  }

  // A picture shows, decoded, with no placeholder in its place.
  bool pictureShown() {
    return w().waitFor(
        [&] {
          const auto picture = w().item("messageImage");
          return picture && picture->rect.height() > 100 && !w().item("imagePlaceholder") && !w().item("imageNotAvailable");
        },
        60000);
  }

  bool onScreen(const ShownItem &item) const {
    return item.rect.top() >= 0 && item.rect.bottom() < kWindow.height() && item.rect.left() >= 0 &&
           item.rect.right() < kWindow.width();
  }

  // Wheels the item at `at` until the named item shows whole.
  bool wheelTo(const QString &name, QPoint at) {
    for (int round = 0; round < 40; ++round) {
      const auto item = w().item(name);
      if (item && onScreen(*item) && item->rect.top() >= 60) return true;
      const int notches = item && item->rect.top() < 60 ? -1 : 1;
      if (!run->input().scroll(run->windowId(), at, notches)) return false;
      w().waitFor([] { return true; });
    }
    return false;
  }

  // Through the model picker: the title opens it, Image Generation and
  // GPT Image 1's tile open, and "Select Model" closes it.
  void chooseGptImage() {
    const QString tile = QStringLiteral("tile_imageGeneration_gptImage1");
    ASSERT_TRUE(run->click("titleButton"));
    ASSERT_TRUE(w().waitFor([&] {
      const auto close = w().item("closeButton");
      return w().item("modelPickerView") && !w().item("loadingIndicator") && close && close->rect.y() < kWindow.height() / 4;
    })) << "the picker did not open"
        << w().describe();
    // The header is clicked where it rests once the sheet has slid in.
    const QString header = QStringLiteral("categoryHeader_imageGeneration");
    if (!w().item(tile)) {
      const std::optional<QRect> at = settledRect(w(), header);
      ASSERT_TRUE(at) << w().describe();
      ASSERT_TRUE(run->clickAt(at->center()));
    }
    ASSERT_TRUE(w().waitFor([&] { return w().item(tile).has_value(); })) << w().describe();
    const QPoint sheetMiddle(kWindow.width() / 2, kWindow.height() / 2);
    ASSERT_TRUE(wheelTo(tile, sheetMiddle)) << w().describe();
    w().waitFor([] { return true; });
    const ShownItem shown = *w().item(tile);
    ASSERT_TRUE(run->clickAt(QPoint(shown.rect.x() + shown.rect.width() / 2, shown.rect.y() + 24)));
    const auto selectInTile = [&]() -> std::optional<ShownItem> {
      const auto t = w().item(tile);
      if (!t) return std::nullopt;
      for (const ShownItem &s : w().itemsNamed("selectModel"))
        if (t->rect.contains(s.rect.center())) return s;
      return std::nullopt;
    };
    ASSERT_TRUE(w().waitFor([&] { return selectInTile().has_value(); })) << "the tile did not open" << w().describe();
    for (int round = 0; round < 20 && !onScreen(*selectInTile()); ++round) {
      ASSERT_TRUE(run->input().scroll(run->windowId(), sheetMiddle, 1));
      w().waitFor([] { return true; });
    }
    w().waitFor([] { return true; });
    ASSERT_TRUE(run->clickAt(selectInTile()->rect.center()));
    ASSERT_TRUE(w().waitFor([&] {
      const auto title = w().item("titleButton");
      return title && title->text.startsWith(QLatin1String("GPT Image 1")) && !w().item("modelPickerView");
    })) << "GPT Image 1 was not chosen"
        << w().describe();
  }

  void send(const QString &text) {
    if (!w().waitFor([&] { return w().item("messageField") && w().item("messageField")->focused; }, 10000))
      ASSERT_TRUE(run->click("messageField"));
    ASSERT_TRUE(w().waitFor([&] { return w().item("messageField")->focused; }));
    ASSERT_TRUE(run->input().type(text)) << run->input().lastError().toStdString();
    ASSERT_TRUE(w().waitFor([&] { return w().item("messageField")->text == text; }));
    ASSERT_TRUE(run->input().key("Return"));
  }

  bool openDrawer() {
    if (!run->click("drawerButton")) return false;
    return w().waitFor([&] {
      const auto item = w().item("settingsItem");
      return item && item->rect.x() >= 0 && onScreen(*item);
    });
  }

  // What an earlier version left: its picture in ~/Documents and the
  // conversation that shows it.
  void storeOldConversation(const QString &picture) {
    std::shared_ptr<AIService> service;
    for (const AIService &s : AIService::getAllServices())
      if (s.type() == AIServiceType::gptImage1) service = std::make_shared<AIService>(s);
    ASSERT_TRUE(service);
    ChatMessage question;
    question.content = QStringLiteral("an old lighthouse");
    question.timestamp = DateTime::now();
    MediaResultRecord record;
    record.type = QStringLiteral("gpt-image");
    record.model = QStringLiteral("gpt-image-1.5");
    record.prompt = question.content;
    record.path = picture;
    const Conversation old =
        Conversation::create(AIServiceType::gptImage1, QList<ChatMessage>{question, record.toReplyMessage(*service)})
            .copyWith({.title = kOldTitle});
    ASSERT_TRUE(
        settle(EnhancedSecureStorage::saveAllConversations(ConversationsRecord::toJson({{AIServiceType::gptImage1, {old}}})),
               30000)
            ->value.value_or(false));
  }

  std::unique_ptr<WindowRun> run;
};

} // namespace

TEST_F(MediaFoldersTest, NewMediaGoToTheDataFolderOldOnesStayShownAndDeletionRemovesBoth) {
  const QString oldPicture = documents() + QStringLiteral("/gptimage_images/gptimage_1700000000000.png");
  ASSERT_TRUE(writeFile(oldPicture, png(kOldColour)));
  // The user's own file beside the media folders, which no deletion touches.
  const QString ownFile = documents() + QStringLiteral("/notes.txt");
  ASSERT_TRUE(writeFile(ownFile, "mine"));
  storeOldConversation(oldPicture);
  if (HasFatalFailure()) return;
  const QByteArray newPicture = png(kNewColour);
  upstream.route("POST", "/openai/v1/images/generations",
                 FakeHttpResponse::json("{\"created\":1,\"data\":[{\"b64_json\":\"" + newPicture.toBase64() + "\"}]}"));

  run = std::make_unique<WindowRun>(kWindow, appEnvironment(), shots);
  ASSERT_EQ(run->start().toStdString(), "");
  ASSERT_TRUE(reachHome(*run)) << "home never showed" << w().describe();
  chooseGptImage();
  if (HasFatalFailure()) return;

  // A new image: shown, saved in the app's data folder, nothing new in the
  // documents folder.
  send(kPrompt);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pictureShown()) << "the generated image did not show" << w().describe();
  ASSERT_TRUE(upstream.requestCount() >= 1 && upstream.lastRequest().path == "/openai/v1/images/generations");
  shot("01-new-image");
  EXPECT_TRUE(near(pictureColour("01-new-image"), kNewColour)) << "the new picture does not show";
  const QStringList dataMedia = mediaFoldersBelow(dataHome());
  ASSERT_EQ(dataMedia.size(), 1) << dataMedia.join(", ").toStdString();
  EXPECT_EQ(QFileInfo(dataMedia[0]).fileName(), QStringLiteral("gptimage_images"));
  const QStringList saved = QDir(dataMedia[0]).entryList(QDir::Files);
  ASSERT_EQ(saved.size(), 1) << saved.join(", ").toStdString();
  const QString savedPath = dataMedia[0] + QLatin1Char('/') + saved[0];
  EXPECT_EQ(fileBytes(savedPath), newPicture) << "the picture is saved as it came";
  EXPECT_EQ(filesBelow(documents()),
            (QStringList{QStringLiteral("gptimage_images/gptimage_1700000000000.png"), QStringLiteral("notes.txt")}))
      << "something new went into the documents folder";
  // The reply's record names the file in the data folder.
  QString recordedPath;
  EXPECT_TRUE(waitUntil(
      [&] {
        for (const Conversation &c : storedConversations(QStringLiteral("AIServiceType.gptImage1")))
          for (const ChatMessage &m : c.messages())
            if (m.imagePath && *m.imagePath != oldPicture) recordedPath = *m.imagePath;
        return !recordedPath.isEmpty();
      },
      30000))
      << "the new image's conversation was not stored";
  EXPECT_EQ(QFileInfo(recordedPath).canonicalFilePath(), QFileInfo(savedPath).canonicalFilePath());

  // The earlier version's picture, from ~/Documents, still shows.
  ASSERT_TRUE(openDrawer()) << w().describe();
  std::optional<ShownItem> oldTile;
  ASSERT_TRUE(w().waitFor([&] {
    for (const ShownItem &t : w().itemsNamed("tileTitle"))
      if (t.text == kOldTitle) oldTile = t;
    return oldTile.has_value();
  })) << "the drawer does not list the old conversation"
      << w().describe();
  ASSERT_TRUE(run->clickAt(oldTile->rect.center()));
  ASSERT_TRUE(w().waitFor([&] {
    for (const QString &t : w().texts("blockText"))
      if (t.contains(QLatin1String("an old lighthouse"))) return true;
    return false;
  })) << "the old conversation did not open"
      << w().describe();
  ASSERT_TRUE(pictureShown()) << "the picture in ~/Documents is not shown" << w().describe();
  shot("02-old-image-from-documents");
  EXPECT_TRUE(near(pictureColour("02-old-image-from-documents"), kOldColour)) << "the old picture does not show";

  // "Delete Everything": both media folders go, the user's own file stays.
  ASSERT_TRUE(openDrawer()) << w().describe();
  ASSERT_TRUE(run->click("settingsItem"));
  ASSERT_TRUE(w().waitFor([&] {
    const auto page = w().item("settingsScreen");
    return page && page->rect.x() == 0 && w().item("deleteRow");
  })) << w().describe();
  ASSERT_TRUE(wheelTo("deleteRow", QPoint(24, kWindow.height() / 2))) << w().describe();
  // Clicked where it rests once the page has stopped scrolling.
  const std::optional<QRect> deleteRow = settledRect(w(), QStringLiteral("deleteRow"));
  ASSERT_TRUE(deleteRow) << w().describe();
  ASSERT_TRUE(run->clickAt(deleteRow->center()));
  ASSERT_TRUE(w().waitFor([&] {
    const auto accept = w().item("dialogAccept");
    return accept && accept->text == QStringLiteral("Delete Everything") && onScreen(*accept);
  })) << w().describe();
  shot("03-delete-everything");
  ASSERT_TRUE(run->click("dialogAccept"));
  ASSERT_TRUE(w().waitFor([&] { return w().item("onboardingScreen") && !w().item("dialogText"); }, 60000))
      << "no onboarding after the deletion" << w().describe();
  EXPECT_EQ(mediaFoldersBelow(dataHome()), QStringList()) << "a media folder in the data folder outlived the deletion";
  EXPECT_EQ(mediaFoldersBelow(documents()), QStringList()) << "a media folder in ~/Documents outlived the deletion";
  EXPECT_EQ(fileBytes(ownFile), QByteArray("mine")) << "the deletion touched the user's own file";

  ASSERT_TRUE(reachHome(*run)) << w().describe();
  ASSERT_TRUE(run->input().key("ctrl+q"));
  EXPECT_EQ(w().waitExit(30000), 0);
}
