// The attachment sheet and dialogs of the page with the real controller and
// dialog bridge: the sheet lists the entries of the model, choosing the
// image entry picks and asks "Add a message", and the answers reach the
// controller; the doc/docx action opens the conversion guide.
#include "views/attachments/attachment_controller.h"
#include "views/attachments/qml_attachment_dialogs.h"
#include "views/qml_module.h"
#include "views/theme.h"

#include "support/async_helpers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvel {
namespace {

class FixedPicker : public ImageFilePicker {
public:
  explicit FixedPicker(QString path) : _path(std::move(path)) {}
  QCoro::Task<std::optional<QString>> pickImage(ImagePickOptions) override {
    const std::optional<QString> copy = _path;
    co_return copy;
  }

private:
  QString _path;
};

class NoSender : public AttachmentSender {
public:
  QCoro::Task<void> ensureActiveConversation() override { co_return; }
  QCoro::Task<void> sendMessage(QString text, MessageAttachment) override {
    sent << text;
    co_return;
  }
  QStringList sent;
};

// Popups live in the window's overlay: search the whole item tree.
QObject *findItem(QQuickItem *item, const QString &name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QObject *child : item->children())
    if (child->objectName() == name) return child;
  for (QQuickItem *child : item->childItems())
    if (QObject *found = findItem(child, name)) return found;
  return nullptr;
}

std::optional<AIService> serviceOf(AIServiceType type) {
  for (const AIService &s : AIService::getAllServices())
    if (s.type() == type) return s;
  return std::nullopt;
}

TEST(AttachmentQml, SheetAndDialogsDriveTheController) {
  QTemporaryDir dir;
  const QString imagePath = dir.path() + "/pic.png";
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::green);
  ASSERT_TRUE(image.save(imagePath));

  QQmlEngine engine;
  registerQmlModule(engine);
  auto dialogs = std::make_shared<QmlAttachmentDialogs>();
  auto sender = std::make_shared<NoSender>();
  AttachmentController controller(std::make_shared<ImageVisionService>(std::make_shared<FixedPicker>(imagePath)), dialogs,
                                  sender);
  controller.setCurrentService(serviceOf(AIServiceType::claude));
  std::vector<MessageAttachment> ready;
  QObject::connect(&controller, &AttachmentController::attachmentReady, [&](const MessageAttachment &a) { ready.push_back(a); });

  QQuickWindow window;
  window.resize(600, 500);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Orvel\nItem {\n  id: page\n"
                    "  required property AttachmentController controller\n"
                    "  required property QmlAttachmentDialogs dialogs\n"
                    "  anchors.fill: parent\n"
                    "  property alias sheet: sheet\n"
                    "  AttachmentSheet { id: sheet; controller: page.controller }\n"
                    "  AttachmentDialogs { controller: page.controller; dialogs: page.dialogs }\n"
                    "}",
                    QUrl("file:///attachment_qml_test.qml"));
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{"controller", QVariant::fromValue(&controller)}, {"dialogs", QVariant::fromValue(dialogs.get())}}));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto *item = qobject_cast<QQuickItem *>(root.get());
  item->setParentItem(window.contentItem());
  window.show();

  QObject *sheet = root->property("sheet").value<QObject *>();
  QMetaObject::invokeMethod(sheet, "open");
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(),
                        "attach_file") != nullptr;
      },
      5000));
  auto *fileEntry =
      findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(), "attach_file");
  EXPECT_EQ(fileEntry->property("text").toString().contains("Attach File"), true);
  auto *imageEntry =
      findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(), "attach_image");
  ASSERT_TRUE(imageEntry);

  // The image entry closes the sheet, picks, and asks for a message.
  QMetaObject::invokeMethod(imageEntry, "clicked");
  ASSERT_TRUE(test::waitUntil(
      [&] {
        auto *dialog = findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(),
                                "addMessageDialog");
        return dialog && dialog->property("opened").toBool();
      },
      10000));
  EXPECT_FALSE(sheet->property("visible").toBool() && sheet->property("opened").toBool());
  auto *field =
      findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(), "addMessageField");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->property("placeholderText").toString(), "What would you like to know about this image?");
  // Skipped as a user skips it: the dialog's own button answers and closes it.
  QMetaObject::invokeMethod(
      findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(), "addMessageSkip"),
      "clicked");
  ASSERT_TRUE(test::waitUntil([&] { return ready.size() == 1; }, 5000));
  ASSERT_TRUE(test::waitUntil([&] { return !field->property("visible").toBool(); }, 5000)) << "the dialog stayed open";
  EXPECT_EQ(ready[0].fileName, "pic.png");

  // Again, answered from the keyboard: the field has it, and Return sends
  // what was typed, as the Send button does.
  QMetaObject::invokeMethod(sheet, "open");
  ASSERT_TRUE(test::waitUntil([&] { return sheet->property("opened").toBool(); }, 5000));
  QMetaObject::invokeMethod(
      findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(), "attach_image"),
      "clicked");
  ASSERT_TRUE(test::waitUntil([&] { return window.activeFocusItem() == field; }, 10000))
      << "the field of \"Add a message\" has no keyboard focus";
  for (const char c : std::string("What is it?")) QTest::keyClick(&window, c);
  EXPECT_EQ(field->property("text").toString(), "What is it?");
  QTest::keyClick(&window, Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return sender->sent.size() == 1; }, 5000)) << "Return did not send";
  EXPECT_EQ(sender->sent, QStringList{"What is it?"});

  // Without a text model the sheet has no file entry.
  controller.setCurrentService(serviceOf(AIServiceType::falSora2));
  test::pumpEvents();
  EXPECT_EQ(controller.options().size(), 1);

  // The guide in the dark theme: a dark dialog whose "Got it" has the keyboard.
  Theme::of(engine)->setDarkMode(true);
  controller.showDocConversionGuide();
  ASSERT_TRUE(test::waitUntil(
      [&] {
        auto *guide = findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(),
                               "docConversionGuide");
        return guide && guide->property("opened").toBool();
      },
      5000));
  auto *guide = findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(),
                         "docConversionGuide");
  EXPECT_EQ(guide->property("title").toString(), "Convert to PDF");
  auto *gotIt = qobject_cast<QQuickItem *>(
      findItem(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(), "guideGotIt"));
  ASSERT_TRUE(gotIt);
  ASSERT_TRUE(test::waitUntil([&] { return window.activeFocusItem() == gotIt; }, 5000)) << "\"Got it\" has no keyboard focus";
  // The dialog's face, just inside its top-left corner, is dark.
  auto *background = guide->property("background").value<QQuickItem *>();
  ASSERT_TRUE(background);
  const QPointF inside = background->mapToScene(QPointF(background->width() / 2, 12));
  const QImage frame = window.grabWindow();
  const QColor face = frame.pixelColor(inside.toPoint());
  EXPECT_LT(face.lightness(), 100) << "the guide ignores the dark theme: " << face.name().toStdString();
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_TRUE(test::waitUntil([&] { return !guide->property("visible").toBool(); }, 5000)) << "Return did not press \"Got it\"";
}

// The page's file dialogs themselves, in a window as the app makes it (the
// page is built first, then put into the window): each entry's dialog shows
// there, titled and filtered, in home and then in the last folder used; a
// cancel answers none and a later pick still works.
TEST(AttachmentQml, TheFileDialogsShowInTheWindowAndAnswer) {
  QTemporaryDir dir;
  const QString notes = dir.path() + "/notes.txt";
  {
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
  }
  QQmlEngine engine;
  registerQmlModule(engine);
  auto dialogs = std::make_shared<QmlAttachmentDialogs>();
  AttachmentController controller(std::make_shared<ImageVisionService>(dialogs), dialogs, std::make_shared<NoSender>());
  controller.setCurrentService(serviceOf(AIServiceType::claude));
  QQuickWindow window;
  window.resize(700, 560);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Orvel\nItem {\n  id: page\n"
                    "  required property AttachmentController controller\n"
                    "  required property QmlAttachmentDialogs dialogs\n"
                    "  anchors.fill: parent\n"
                    "  AttachmentDialogs { controller: page.controller; dialogs: page.dialogs }\n"
                    "}",
                    QUrl("file:///attachment_dialogs_test.qml"));
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{"controller", QVariant::fromValue(&controller)}, {"dialogs", QVariant::fromValue(dialogs.get())}}));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  qobject_cast<QQuickItem *>(root.get())->setParentItem(window.contentItem());
  window.show();
  QQuickItem *scene = window.contentItem();

  QObject *fileDialog = findItem(scene, "attachFileDialog");
  QObject *imageDialog = findItem(scene, "attachImageDialog");
  ASSERT_TRUE(fileDialog && imageDialog);
  const auto listShows = [&] {
    auto *list = qobject_cast<QQuickItem *>(findItem(scene, "fileDialogListView"));
    return list && list->isVisible() && list->window() == &window;
  };

  // The file entry's dialog: shown in this window, in home; a cancel answers none.
  auto cancelled = test::probe(dialogs->openFile());
  ASSERT_TRUE(test::waitUntil([&] { return fileDialog->property("visible").toBool() && listShows(); }, 10000))
      << "the file dialog did not show in the window";
  EXPECT_EQ(fileDialog->property("title").toString(), "Attach File");
  EXPECT_EQ(fileDialog->property("nameFilters").toStringList(),
            QStringList{"Documents (*.pdf *.txt *.csv *.json *.doc *.docx *.PDF *.TXT *.CSV *.JSON *.DOC *.DOCX)"});
  EXPECT_EQ(fileDialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
  QMetaObject::invokeMethod(fileDialog, "reject");
  ASSERT_TRUE(test::waitUntil([&] { return cancelled->done; }, 5000));
  ASSERT_TRUE(cancelled->value);
  EXPECT_FALSE(*cancelled->value);
  EXPECT_FALSE(listShows());

  // Again after the cancel: the file picked is the answer (the dialog's
  // own picking is driven with real input in the real-window test), and its
  // folder is where both dialogs open next.
  auto picked = test::probe(dialogs->openFile());
  ASSERT_TRUE(test::waitUntil([&] { return fileDialog->property("visible").toBool() && listShows(); }, 10000));
  dialogs->chooseFile(QUrl::fromLocalFile(notes));
  QMetaObject::invokeMethod(fileDialog, "close");
  ASSERT_TRUE(test::waitUntil([&] { return picked->done; }, 5000));
  ASSERT_TRUE(picked->value && *picked->value);
  EXPECT_EQ(**picked->value, notes);
  EXPECT_EQ(dialogs->startFolder(), QUrl::fromLocalFile(dir.path()));

  // The image entry's dialog: titled as the entry, pictures only, in the
  // last folder; Escape's close answers none.
  auto image = test::probe(dialogs->pickImage(ImagePickOptions{}));
  ASSERT_TRUE(test::waitUntil([&] { return imageDialog->property("visible").toBool() && listShows(); }, 10000));
  EXPECT_EQ(imageDialog->property("title").toString(), "Pick Image for AI Vision");
  const QString filter = imageDialog->property("nameFilters").toStringList().value(0);
  EXPECT_TRUE(filter.startsWith("Images (*.png *.jpg *.jpeg")) << filter.toStdString();
  EXPECT_TRUE(filter.contains("*.JPG")) << filter.toStdString();
  EXPECT_FALSE(filter.contains("*.txt")) << filter.toStdString();
  EXPECT_EQ(imageDialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(dir.path()));
  QMetaObject::invokeMethod(imageDialog, "close");
  ASSERT_TRUE(test::waitUntil([&] { return image->done; }, 5000));
  ASSERT_TRUE(image->value);
  EXPECT_FALSE(*image->value);
}

} // namespace
} // namespace orvel
