/*
 * Checks the app's QML module setup and setRootPage. Registering the module sets the Qt Quick
 * Controls style to Material. setRootPage loads a page file with initial properties into a
 * QQuickView; it returns an empty string on success, and on failure returns an error text and
 * keeps the previous root.
 */
#include "views/qml_module.h"
#include "views/starting_page_model.h"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

namespace orvel {
namespace {

// Pages that import only QtQuick.Controls (and the dialogs) get Material too.
TEST(RootPage, RegisteringTheModuleSelectsTheMaterialStyle) {
  QQmlEngine engine;
  registerQmlModule(engine);
  EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Material"));
}

TEST(RootPage, TheStartingPageBecomesTheRootWithItsModel) {
  QQuickView view;
  registerQmlModule(*view.engine());
  StartingPageModel model;
  model.setStatusText(QStringLiteral("Loading"));
  // An empty string means the page loaded; the model's status reaches the page's "status" item.
  ASSERT_EQ(setRootPage(view, QStringLiteral("StartingPage.qml"), {{"model", QVariant::fromValue(&model)}}), QString());
  ASSERT_EQ(view.status(), QQuickView::Ready);
  QQuickItem *root = view.rootObject();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->objectName(), QStringLiteral("startingPage"));
  auto *status = root->findChild<QObject *>(QStringLiteral("status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->property("text").toString(), QStringLiteral("Loading"));
}

TEST(RootPage, AFailedPageSaysWhyAndLeavesTheViewAsItWas) {
  QQuickView view;
  registerQmlModule(*view.engine());
  StartingPageModel model;
  ASSERT_EQ(setRootPage(view, QStringLiteral("StartingPage.qml"), {{"model", QVariant::fromValue(&model)}}), QString());
  QQuickItem *before = view.rootObject();

  const struct {
    QString file;
    QVariantMap properties;
    QString says;
  } cases[] = {
      {"NoSuchPage.qml", {}, "NoSuchPage.qml"},
      // Its required model was not given.
      {"StartingPage.qml", {}, "model"},
  };
  // A missing file and a missing required property both fail; each error must name its cause, and
  // the earlier root stays in place.
  for (const auto &c : cases) {
    const QString error = setRootPage(view, c.file, c.properties);
    EXPECT_TRUE(error.contains(c.says)) << c.file.toStdString() << ": " << error.toStdString();
    EXPECT_EQ(view.rootObject(), before);
  }
}

} // namespace
} // namespace orvel
