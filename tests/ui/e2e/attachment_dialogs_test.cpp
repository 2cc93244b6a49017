// Attaching in the real Orvel_AI window, as a user does it: the paperclip's
// sheet opens the file dialogs, the user types a file's path into the
// dialog (Ctrl+L, then the path and Return), and what was picked reaches
// the loopback Claude upstream behind the real orvel-proxy: a text file's
// text, a PDF's pages as images and a picture as itself. The refusals show
// their notices. One app process for the whole scenario; every wait is for
// something the window's item dump shows.
#include "core/errors.h"
#include "support/e2e/proxy_process.h"
#include "support/e2e/upstream_wire.h"
#include "models/conversations_record.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "support/async_helpers.h"
#include "support/required_component.h"
#include "support/fake_http_server.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/window_run.h"
#include "support/e2e/window_steps.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr const char *kAnthropicKey = "e2e-dialogs-anthropic-key";
const QSize kWide(1400, 900);

class AttachmentDialogsTest : public RealWindowFixture {
protected:
  AttachmentDialogsTest() : RealWindowFixture(kAnthropicKey, QStringLiteral("attachments")) {}

  QProcessEnvironment appEnvironment() const {
    QProcessEnvironment env = RealWindowFixture::appEnvironment();
    // The dialog module's own dialog, whatever desktop the machine has.
    for (const char *name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) env.remove(name);
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    return env;
  }

  // The files of the scenario, made now in the user's home.
  QString write(const QString &name, const QByteArray &bytes) const {
    QFile f(home.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    return f.fileName();
  }
  QString twoPagePdf(const QString &name) const {
    QPdfWriter writer(home.filePath(name));
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    // Shapes only: text would need a GUI application for its fonts.
    painter.fillRect(100, 100, 600, 300, Qt::darkBlue);
    writer.newPage();
    painter.fillRect(100, 500, 600, 300, Qt::darkRed);
    painter.end();
    return home.filePath(name);
  }

  // Claude through the picker: its tile, then "Select Model" inside it.
  static void chooseClaude(WindowRun &run) {
    WindowProcess &w = run.window();
    const auto isClaude = [&] { return w.item("titleButton") && w.item("titleButton")->text.startsWith("Claude"); };
    if (isClaude()) return;
    ASSERT_TRUE(run.click("titleButton"));
    const auto tile = [&]() -> std::optional<ShownItem> {
      for (const ShownItem &i : w.itemsStartingWith("tile_"))
        if (i.name.endsWith(QLatin1String("_claude"))) return i;
      return std::nullopt;
    };
    ASSERT_TRUE(w.waitFor([&] {
      return w.item("modelPickerView") && !w.item("loadingIndicator") && w.item("closeButton") &&
             w.item("closeButton")->rect.y() < run.size().height() / 4;
    })) << "the picker did not open"
        << w.describe();
    if (!tile()) ASSERT_TRUE(run.click("categoryHeader_textGeneration"));
    ASSERT_TRUE(w.waitFor([&] { return tile().has_value(); })) << w.describe();
    w.waitFor([] { return true; });
    ASSERT_TRUE(run.clickAt(QPoint(tile()->rect.center().x(), tile()->rect.y() + 24)));
    const auto select = [&]() -> std::optional<ShownItem> {
      const auto t = tile();
      for (const ShownItem &s : w.itemsNamed("selectModel"))
        if (t && t->rect.contains(s.rect.center())) return s;
      return std::nullopt;
    };
    ASSERT_TRUE(w.waitFor([&] { return select().has_value(); })) << w.describe();
    w.waitFor([] { return true; });
    ASSERT_TRUE(run.clickAt(select()->rect.center()));
    ASSERT_TRUE(w.waitFor([&] { return isClaude() && !w.item("modelPickerView"); })) << w.describe();
  }

  // How many entries the open file dialog lists (its rows show no text in
  // the dump).
  static int listed(WindowProcess &w) { return int(w.itemsStartingWith("fileDialogDelegate").size()); }
  static QString dialogTitle(WindowProcess &w) {
    const auto title = w.item("dialogTitleBarLabel");
    return title ? title->text : QString();
  }
  static bool dialogShows(WindowProcess &w) { return w.item("fileDialogListView").has_value(); }

  // The paperclip, then a sheet entry ("attach_file", "attach_image"): its
  // file dialog shows, listing the files of home.
  static void openDialog(WindowRun &run, const QString &entry) {
    WindowProcess &w = run.window();
    ASSERT_TRUE(run.click("attachButton"));
    ASSERT_TRUE(w.waitFor([&] { return w.item(entry).has_value(); })) << "no sheet entry " << entry.toStdString() << w.describe();
    // The sheet slides up: click the entry once it stands still.
    std::optional<ShownItem> last;
    ASSERT_TRUE(w.waitFor([&] {
      const auto now = w.item(entry);
      const bool still = now && last && now->rect == last->rect;
      last = now;
      return still;
    }));
    ASSERT_TRUE(run.click(entry));
    ASSERT_TRUE(w.waitFor([&] { return dialogShows(w) && listed(w) > 0; }))
        << "no file dialog after " << entry.toStdString() << w.describe();
  }

  // Types the path into the open dialog's path field and accepts it.
  static void typePath(WindowRun &run, const QString &path) {
    ASSERT_TRUE(run.input().key("ctrl+l"));
    // The field takes the keys once the dialog has handled the shortcut.
    run.window().waitFor([] { return true; });
    ASSERT_TRUE(run.input().key("ctrl+a"));
    ASSERT_TRUE(run.input().type(path)) << run.input().lastError().toStdString();
    ASSERT_TRUE(run.input().key("Return"));
    ASSERT_TRUE(run.window().waitFor([&] { return !dialogShows(run.window()); }))
        << "the dialog did not take the path" << run.window().describe();
  }

  // Types into the message field and sends with Return; the reply shows.
  void send(WindowRun &run, const QString &text, const char *reply) {
    using namespace wire;
    WindowProcess &w = run.window();
    upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart()).write(claudeDelta(reply)).write(claudeStop()));
    ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); }, 10000)) << "the message field has no focus" << w.describe();
    ASSERT_TRUE(run.input().type(text));
    ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text == text; }));
    ASSERT_TRUE(run.input().key("Return"));
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, reply) && !w.item("attachmentChip"); }))
        << "no reply to " << text.toStdString() << w.describe();
  }

  // The last message of the request the upstream got last.
  Json lastContent() const {
    const Json body = Json::parse(upstream.lastRequest().body.toStdString(), nullptr, false);
    return body.is_object() ? body["messages"].back()["content"] : Json();
  }

  // The notice shows with that text; a click on the bar dismisses it.
  static void noticeShows(WindowRun &run, const QString &text, const QString &shotName) {
    WindowProcess &w = run.window();
    ASSERT_TRUE(w.waitFor([&] { return w.item("noticeText") && w.item("noticeText")->text == text; }))
        << "no notice \"" << text.toStdString() << "\"" << w.describe();
    EXPECT_FALSE(w.item("attachmentChip")) << "a refused file was attached";
    run.shot(shotName);
    const ShownItem bar = *w.item("noticeBar");
    ASSERT_TRUE(run.clickAt(QPoint(bar.rect.x() + 8, bar.rect.center().y())));
    ASSERT_TRUE(w.waitFor([&] { return !w.item("noticeText") || w.item("noticeText")->text != text; }));
  }
};

} // namespace

TEST_F(AttachmentDialogsTest, TheDialogsOpenAndWhatIsPickedReachesTheModel) {
  const QString notes = write("notes.txt", "Shopping list: apples, pears and a loaf of bread.");
  const QString pages = twoPagePdf("pages.pdf");
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(QColor(0, 128, 128));
  ASSERT_TRUE(picture.save(home.filePath("photo.png")));
  const QString photo = home.filePath("photo.png");
  QByteArray photoBytes;
  {
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    photoBytes = f.readAll();
  }
  const QString big = write("big.txt", "x");
  ASSERT_TRUE(QFile(big).resize(10485761));
  const QString report = write("report.docx", "PK not really a document");
  const QString broken = write("broken.png", QByteArray(3000, 'z'));

  auto run = std::make_unique<WindowRun>(kWide, appEnvironment(), shots);
  ASSERT_EQ(run->start().toStdString(), "");
  WindowProcess &w = run->window();
  const auto keepLog = [&] { appLogs = QStringList{run->log()}; };
  ASSERT_TRUE(reachHome(*run)) << "home never showed" << w.describe();
  chooseClaude(*run);
  if (HasFatalFailure()) return keepLog();

  // The file entry's dialog, in home, lists its four documents and not the
  // two pictures; Escape leaves it with nothing attached.
  openDialog(*run, "attach_file");
  if (HasFatalFailure()) return keepLog();
  EXPECT_EQ(dialogTitle(w), "Attach File");
  // The dialog's folder model may list the whole folder before its filter
  // applies, so the count is waited for.
  EXPECT_TRUE(w.waitFor([&] { return listed(w) == 4; })) << listed(w) << " listed" << w.describe();
  run->shot("01-file-dialog");
  ASSERT_TRUE(run->input().key("Escape"));
  ASSERT_TRUE(w.waitFor([&] { return !dialogShows(w); })) << "Escape did not close the dialog" << w.describe();
  EXPECT_FALSE(w.item("attachmentChip"));

  // Again after the cancel: the text file, typed into the dialog, is
  // attached, and its text goes out with the message.
  openDialog(*run, "attach_file");
  if (HasFatalFailure()) return keepLog();
  typePath(*run, notes);
  if (HasFatalFailure()) return keepLog();
  ASSERT_TRUE(w.waitFor([&] { return w.item("attachmentName") && w.item("attachmentName")->text == "notes.txt"; }))
      << w.describe();
  run->shot("02-text-attached");
  send(*run, "What is on my list?", "Apples, pears and bread.");
  if (HasFatalFailure()) return keepLog();
  EXPECT_EQ(lastContent(),
            Json("[File: notes.txt]\nShopping list: apples, pears and a loaf of bread.\n---\nWhat is on my list?"));

  // The PDF: its two pages go out as two JPEG images before the question.
  openDialog(*run, "attach_file");
  if (HasFatalFailure()) return keepLog();
  typePath(*run, pages);
  if (HasFatalFailure()) return keepLog();
  ASSERT_TRUE(w.waitFor([&] { return w.item("attachmentName") && w.item("attachmentName")->text == "pages.pdf"; }))
      << w.describe();
  send(*run, "Summarise these pages", "Two short pages.");
  if (HasFatalFailure()) return keepLog();
  {
    const Json content = lastContent();
    ASSERT_TRUE(content.is_array() && content.size() == 3) << content.dump().substr(0, 400);
    for (int page = 0; page < 2; ++page) {
      EXPECT_EQ(content[page]["type"], "image");
      EXPECT_EQ(content[page]["source"]["media_type"], "image/jpeg");
      const QImage rendered = QImage::fromData(
          QByteArray::fromBase64(QByteArray::fromStdString(content[page]["source"]["data"].get<std::string>())), "JPEG");
      EXPECT_FALSE(rendered.isNull()) << "page " << page << " is no JPEG";
    }
    EXPECT_EQ(content[2], (Json{{"type", "text"}, {"text", "Summarise these pages"}}));
  }

  // The image entry's dialog lists pictures only; the picture picked there
  // is asked about in "Add a message" and sent at once, as it is.
  openDialog(*run, "attach_image");
  if (HasFatalFailure()) return keepLog();
  EXPECT_EQ(dialogTitle(w), "Pick Image for AI Vision");
  EXPECT_TRUE(w.waitFor([&] { return listed(w) == 2; })) << listed(w) << " listed" << w.describe();
  run->shot("03-image-dialog");
  typePath(*run, photo);
  if (HasFatalFailure()) return keepLog();
  ASSERT_TRUE(w.waitFor([&] { return w.item("addMessageField") && w.item("addMessageField")->focused; }))
      << "no \"Add a message\" with the keyboard" << w.describe();
  {
    using namespace wire;
    upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart()).write(claudeDelta("It is teal.")).write(claudeStop()));
  }
  ASSERT_TRUE(run->input().type("What colour is this?"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("addMessageField")->text == "What colour is this?"; }));
  run->shot("04-add-a-message");
  ASSERT_TRUE(run->click("addMessageSend"));
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "It is teal.") && bubbleTextsContain(w, "What colour is this?"); }))
      << w.describe();
  {
    const Json content = lastContent();
    ASSERT_TRUE(content.is_array() && content.size() == 2) << content.dump().substr(0, 400);
    EXPECT_EQ(content[0]["source"]["media_type"], "image/png");
    EXPECT_EQ(content[0]["source"]["data"], photoBytes.toBase64().toStdString());
    EXPECT_EQ(content[1], (Json{{"type", "text"}, {"text", "What colour is this?"}}));
  }
  EXPECT_EQ(upstream.requestCount(), 3);
  EXPECT_TRUE(bubbleTextsContain(w, "What is on my list?") && bubbleTextsContain(w, "Summarise these pages"));
  run->shot("05-three-sent");

  // Refused, each with its notice and nothing attached: a file past 10 MB,
  // a file with no picture in it, and a Word document.
  struct Refusal {
    const char *entry;
    QString path;
    QString notice;
    QString action;
    const char *shot;
  };
  const Refusal refusals[] = {
      {"attach_file", big, "File too large. Maximum size is 10 MB.", "", "06-too-large"},
      {"attach_image", broken, "Couldn't read this image — pick a PNG, JPEG, WebP or GIF picture.", "", "07-unreadable"},
      {"attach_file", report, "doc/docx isn't supported — convert to PDF or TXT, please.", "How?", "08-wrong-type"},
  };
  for (const Refusal &r : refusals) {
    openDialog(*run, r.entry);
    if (HasFatalFailure()) return keepLog();
    typePath(*run, r.path);
    if (HasFatalFailure()) return keepLog();
    if (!r.action.isEmpty())
      ASSERT_TRUE(w.waitFor([&] { return w.item("noticeAction") && w.item("noticeAction")->text == r.action; })) << w.describe();
    noticeShows(*run, r.notice, r.shot);
    if (HasFatalFailure()) return keepLog();
  }
  EXPECT_EQ(upstream.requestCount(), 3) << "a refusal sent something";

  ASSERT_TRUE(run->input().key("ctrl+q"));
  EXPECT_EQ(w.waitExit(30000), 0);
  keepLog();

  // The three user messages carry what was attached.
  auto read = settle(EnhancedSecureStorage::getStringChecked(QString::fromLatin1(storage_keys::kAllConversations)), 30000);
  ASSERT_TRUE(read->done && !read->error && read->value->hasValue());
  const auto entries = ConversationsRecord::fromJsonText(read->value->value->toStdString());
  ASSERT_TRUE(entries);
  QStringList attached;
  for (const auto &entry : *entries)
    for (const Conversation &c : entry.conversations)
      for (const ChatMessage &m : c.messages())
        if (m.attachment) attached << m.attachment->fileName;
  EXPECT_EQ(attached, (QStringList{"notes.txt", "pages.pdf", "photo.png"}));
}
