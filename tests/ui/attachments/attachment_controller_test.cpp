/*
 * Drives AttachmentController through fakes for the dialogs, the sender and the image picker, and
 * records what it emits (notices, ready attachments, focus requests) in the fixture's lists. Each
 * test sets what a fake returns, runs one handler to the end with test::settle, then checks those
 * lists. AttachmentBuilder's static tables, the sheet entries per model and the MIME types, are
 * checked on their own.
 */
#include "views/attachments/attachment_builder.h"
#include "views/attachments/attachment_controller.h"

#include "core/errors.h"
#include "support/async_helpers.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// openFile returns file, or throws when fileThrows is set; askMessage counts each call in
// messageAsks and returns message, where nullopt is a dismissed dialog and an empty string is
// Skip.
class FakeDialogs : public AttachmentDialogs {
public:
  std::optional<QString> file;
  bool fileThrows = false;
  std::optional<QString> message;
  int messageAsks = 0;
  QCoro::Task<std::optional<QString>> openFile() override {
    // CancelledAndBrokenFileDialog expects the controller to turn this into a notice of kind
    // "error".
    if (fileThrows) throw Exception(QStringLiteral("dialog broke"));
    const std::optional<QString> copy = file; // co_return of a member would move it out
    co_return copy;
  }
  QCoro::Task<std::optional<QString>> askMessage() override {
    ++messageAsks;
    const std::optional<QString> copy = message;
    co_return copy;
  }
};

class FakeSender : public AttachmentSender {
public:
  QStringList calls;
  QCoro::Task<void> ensureActiveConversation() override {
    calls << QStringLiteral("ensure");
    co_return;
  }
  QCoro::Task<void> sendMessage(QString text, MessageAttachment attachment) override {
    calls << QStringLiteral("send:") + text + QStringLiteral(":") + attachment.fileName;
    co_return;
  }
};

class FakePicker : public ImageFilePicker {
public:
  std::optional<QString> path;
  QCoro::Task<std::optional<QString>> pickImage(ImagePickOptions) override {
    const std::optional<QString> copy = path;
    co_return copy;
  }
};

// The four arguments of one notice signal, in the order it emits them.
struct Notice {
  QString text, kind;
  int duration;
  QString action;
};

class AttachmentTest : public ::testing::Test {
protected:
  AttachmentTest()
      : dialogs(std::make_shared<FakeDialogs>()), sender(std::make_shared<FakeSender>()), picker(std::make_shared<FakePicker>()),
        controller(std::make_shared<ImageVisionService>(picker), dialogs, sender) {
    QObject::connect(&controller, &AttachmentController::notice,
                     [this](const QString &t, const QString &k, int d, const QString &a) {
                       notices.push_back({t, k, d, a});
                     });
    QObject::connect(&controller, &AttachmentController::attachmentReady,
                     [this](const MessageAttachment &a) { ready.push_back(a); });
    QObject::connect(&controller, &AttachmentController::focusMessageFieldRequested, [this] { ++focus; });
  }
  QString file(const QString &name, const QByteArray &content) {
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }
  // resize grows the one-byte file to size, so the size check sees, for example, 10485761 bytes
  // while only the first byte was written.
  QString sparse(const QString &name, qint64 size) {
    const QString path = file(name, "x");
    EXPECT_TRUE(QFile(path).resize(size));
    return path;
  }
  // Each page carries its own number, so PdfPagesBecomeImageData can tell page 2's image from page
  // 1's.
  QString pdf(const QString &name, int pages) {
    const QString path = dir.path() + QLatin1Char('/') + name;
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
      // A new page only between pages: the writer already has the first one open.
      if (i > 0) writer.newPage();
      painter.drawText(100, 100, QStringLiteral("Page %1").arg(i + 1));
    }
    // Ending the painter completes the PDF file before its path is handed to the controller.
    painter.end();
    return path;
  }
  // settle allows 30 s; an ASSERT failure here returns only from this helper, and the test goes on
  // to its own checks.
  void attachFile(const QString &path) {
    dialogs->file = path;
    ASSERT_TRUE(test::settle(controller.handleFileAttachment(), 30000)->done);
  }

  QTemporaryDir dir;
  std::shared_ptr<FakeDialogs> dialogs;
  std::shared_ptr<FakeSender> sender;
  std::shared_ptr<FakePicker> picker;
  AttachmentController controller;
  std::vector<Notice> notices;
  std::vector<MessageAttachment> ready;
  int focus = 0;
};

TEST(AttachmentBuilder, SheetEntriesPerModel) {
  // nullopt stands for no model chosen; otherwise the last service of that type from
  // getAllServices is passed to options.
  auto titles = [](std::optional<AIServiceType> type) {
    std::optional<AIService> service;
    if (type)
      for (const AIService &s : AIService::getAllServices())
        if (s.type() == *type) service = s;
    QStringList out;
    for (const AttachmentOption &o : AttachmentBuilder::options(service)) out << o.title + QStringLiteral(" / ") + o.subtitle;
    return out.join(QStringLiteral(" | "));
  };
  const QString vision = QStringLiteral("Pick Image for AI Vision / AI will analyze the image");
  const QString file = QStringLiteral("Attach File / TXT, CSV, JSON, PDF (up to 10 MB)");
  EXPECT_EQ(titles(std::nullopt), vision);
  // Chat models get both entries, image models only vision, and video models their own wording.
  for (AIServiceType t : {AIServiceType::chatGPT, AIServiceType::gemini, AIServiceType::claude, AIServiceType::perplexity})
    EXPECT_EQ(titles(t), vision + " | " + file);
  for (AIServiceType t : {AIServiceType::gptImage1, AIServiceType::falNanoBanana}) EXPECT_EQ(titles(t), vision);
  EXPECT_EQ(titles(AIServiceType::falSora2), "Pick Image / Animate into video, or use for AI analysis");
  EXPECT_EQ(titles(AIServiceType::falHailuo02Ttv), "Pick Image / Animate into video, or use for AI analysis");
  for (AIServiceType t : {AIServiceType::falHailuo02Itv, AIServiceType::falHailuo02ProItv})
    EXPECT_EQ(titles(t), "Pick Start Frame Image / Required — animates your photo into video");
}

TEST(AttachmentBuilder, MimeTypes) {
  EXPECT_EQ(AttachmentBuilder::mimeForExtension("jpeg"), "image/jpeg");
  EXPECT_EQ(AttachmentBuilder::mimeForExtension("json"), "application/json");
  EXPECT_EQ(AttachmentBuilder::mimeForExtension("csv"), "text/csv");
  // The lookup is case-sensitive: "PNG" falls through to the same default as an unknown extension.
  EXPECT_EQ(AttachmentBuilder::mimeForExtension("PNG"), "application/octet-stream");
  EXPECT_EQ(AttachmentBuilder::mimeForExtension("exe"), "application/octet-stream");
}

TEST_F(AttachmentTest, SizeIsCheckedBeforeReadingAtTheBoundary) {
  // 10485760 is 10 × 1024 × 1024, the largest size accepted; one byte more gets a warning and no
  // attachment.
  attachFile(sparse("limit.txt", 10485760));
  ASSERT_EQ(ready.size(), 1u); // exactly 10 MiB: accepted
  EXPECT_EQ(ready[0].fileSize, 10485760);
  notices.clear();
  attachFile(sparse("over.txt", 10485761));
  EXPECT_EQ(ready.size(), 1u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "File too large. Maximum size is 10 MB.");
  EXPECT_EQ(notices[0].kind, "warning");
  // A file far past the limit is refused at once, never read (sparse: no disk).
  notices.clear();
  attachFile(sparse("huge.json", 8LL * 1024 * 1024 * 1024));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "File too large. Maximum size is 10 MB.");
}

TEST_F(AttachmentTest, WordDocumentsAreRefusedWithTheGuide) {
  // The upper-case ".DOCX" is still refused, so this check ignores case, unlike mimeForExtension.
  attachFile(file("report.DOCX", "PK"));
  EXPECT_TRUE(ready.empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "doc/docx isn't supported — convert to PDF or TXT, please.");
  EXPECT_EQ(notices[0].duration, 8000);
  EXPECT_EQ(notices[0].action, "How?");
  // The spy is made just before the call, so it counts only what showDocConversionGuide emits.
  QSignalSpy guide(&controller, &AttachmentController::docConversionGuideRequested);
  controller.showDocConversionGuide();
  EXPECT_EQ(guide.count(), 1);
  EXPECT_EQ(AttachmentBuilder::docConversionGuideLines().size(), 6);
}

TEST_F(AttachmentTest, PdfPagesBecomeImageData) {
  attachFile(pdf("one.pdf", 1));
  ASSERT_EQ(ready.size(), 1u);
  // A one-page PDF gives one JPEG and no additionalPages; three pages give one JPEG in base64Data
  // plus two in additionalPages.
  EXPECT_TRUE(ready[0].base64Data && !ready[0].base64Data->isEmpty());
  EXPECT_EQ(ready[0].mimeType, "image/jpeg");
  EXPECT_FALSE(ready[0].additionalPages);
  EXPECT_FALSE(ready[0].fileHash); // page images: nothing to verify
  EXPECT_EQ(ready[0].fileType, "pdf");

  attachFile(pdf("three.pdf", 3));
  ASSERT_EQ(ready.size(), 2u);
  ASSERT_TRUE(ready[1].additionalPages);
  EXPECT_EQ(ready[1].additionalPages->size(), 2);
  EXPECT_NE(ready[1].additionalPages->at(0), *ready[1].base64Data);
  EXPECT_TRUE(notices.empty());
  // One focus request per PDF attached so far.
  EXPECT_EQ(focus, 2);

  // 2000 bytes of 'z' are no PDF: the attachment is still made, without image data, and a notice
  // explains.
  attachFile(file("broken.pdf", QByteArray(2000, 'z')));
  ASSERT_EQ(ready.size(), 3u);
  EXPECT_FALSE(ready[2].base64Data);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Couldn't render PDF — you can still describe its contents.");
}

TEST_F(AttachmentTest, TextFiles) {
  // Whitespace-only text counts as no content: textContent stays empty but the hash is still
  // computed.
  attachFile(file("empty.TXT", "   \n"));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_FALSE(ready[0].textContent);
  EXPECT_TRUE(ready[0].fileHash);
  EXPECT_EQ(ready[0].fileType, "txt");
  EXPECT_EQ(ready[0].mimeType, "text/plain");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Couldn't read file contents — you can still describe the file manually.");

  notices.clear();
  // 12001 characters: the first 12000 are kept and the notice names the file.
  attachFile(file("data.csv", QByteArray(12001, 'a')));
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_TRUE(ready[1].textContent->startsWith(QString(12000, 'a')));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Large file — only the first ~12k characters of data.csv will be sent to the AI.");
  EXPECT_EQ(notices[0].duration, 6000);

  notices.clear();
  attachFile(file("ok.json", "{\"a\":1}"));
  EXPECT_EQ(ready[2].textContent, "{\"a\":1}");
  EXPECT_EQ(ready[2].mimeType, "application/json");
  EXPECT_TRUE(notices.empty());

  // Unlike the whitespace file, a zero-byte file gives no attachment at all, only a notice.
  attachFile(file("empty.txt", "")); // createSecure refuses size 0
  EXPECT_EQ(ready.size(), 3u);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().kind, "info");
}

TEST_F(AttachmentTest, CancelledAndBrokenFileDialog) {
  // nullopt is a cancelled dialog: no notice and no attachment.
  dialogs->file.reset();
  ASSERT_TRUE(test::settle(controller.handleFileAttachment())->done);
  EXPECT_TRUE(notices.empty());
  dialogs->fileThrows = true;
  ASSERT_TRUE(test::settle(controller.handleFileAttachment())->done);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, "error");
  EXPECT_TRUE(ready.empty());
}

TEST_F(AttachmentTest, PickedImageAndTheAddAMessageStep) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString path = dir.path() + "/photo.png";
  ASSERT_TRUE(image.save(path));
  picker->path = path;
  // answer is what the "Add a message" dialog returns, pending how many attachments are left
  // waiting for the message field, sent what the sender received.
  struct Case {
    std::optional<QString> answer;
    int pending;
    QStringList sent;
  };
  const Case cases[] = {
      {std::nullopt, 0, {}},                                        // dismissed: dropped
      {QString(), 1, {}},                                           // Skip, or Send with an empty field
      {QStringLiteral("   "), 0, {"ensure", "send:   :photo.png"}}, // spaces are sent as they are
      {QStringLiteral("What is it?"), 0, {"ensure", "send:What is it?:photo.png"}},
  };
  for (const Case &c : cases) {
    ready.clear();
    sender->calls.clear();
    dialogs->message = c.answer;
    // A new spy per case: a scroll is requested exactly when something was sent.
    QSignalSpy scrolled(&controller, &AttachmentController::scrollToBottomRequested);
    ASSERT_TRUE(test::settle(controller.handleImageAttachment())->done);
    EXPECT_EQ(int(ready.size()), c.pending);
    EXPECT_EQ(sender->calls, c.sent);
    EXPECT_EQ(scrolled.count(), c.sent.isEmpty() ? 0 : 1);
  }
  EXPECT_TRUE(notices.empty());
  ASSERT_TRUE(test::settle(controller.handleImageAttachment())->done); // one more for the record's fields
  // An empty answer leaves the image pending, so its fields can be read from ready.
  dialogs->message = QString();
  ready.clear();
  ASSERT_TRUE(test::settle(controller.handleImageAttachment())->done);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].fileType, "png");
  EXPECT_EQ(ready[0].mimeType, "image/png");
  EXPECT_TRUE(ready[0].fileHash);
  EXPECT_FALSE(ready[0].base64Data->isEmpty());

  picker->path.reset(); // cancelled picker
  // Reset so that a count of zero shows the message dialog is not opened when no image was picked.
  dialogs->messageAsks = 0;
  ASSERT_TRUE(test::settle(controller.handleImageAttachment())->done);
  EXPECT_EQ(dialogs->messageAsks, 0);
}

TEST_F(AttachmentTest, RejectedImageAndAGoneScreen) {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::blue);
  // The '?' in the name is refused by the name check, which the warning quotes.
  const QString path = dir.path() + "/bad?name.png";
  ASSERT_TRUE(image.save(path, "PNG"));
  picker->path = path;
  ASSERT_TRUE(test::settle(controller.handleImageAttachment())->done);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Image rejected: File name contains invalid characters");
  EXPECT_EQ(notices[0].kind, "warning");

  // A file that holds no picture: refused with its notice, never offered
  // for "Add a message" nor attached.
  notices.clear();
  // Bytes that hold no image, under a .heic name.
  picker->path = file("IMG_0001.heic", QByteArray(4096, '\x5a'));
  ASSERT_TRUE(test::settle(controller.handleImageAttachment(), 30000)->done);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Couldn't read this image — pick a PNG, JPEG, WebP or GIF picture.");
  EXPECT_EQ(notices[0].kind, "warning");
  EXPECT_EQ(notices[0].duration, 4000);
  EXPECT_EQ(dialogs->messageAsks, 0);
  EXPECT_TRUE(ready.empty());

  notices.clear();
  // Once unmounted, the controller emits neither the attachment nor a notice, even for a file that
  // reads fine.
  controller.setMounted(false);
  attachFile(file("late.txt", "hello"));
  EXPECT_TRUE(ready.empty());
  EXPECT_TRUE(notices.empty());
}

} // namespace
} // namespace orvel
