// The window geometry file, on the offscreen platform's one screen.
#include "window_geometry_store.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Each test gets a fresh temporary folder, a store whose file sits in a subfolder the test never
// creates, and a 1200x800 window at the origin as the defaults restore must keep when nothing
// usable is saved.
class WindowGeometryStoreTest : public ::testing::Test {
protected:
  WindowGeometryStoreTest() {
    window.resize(1200, 800);
    window.setFramePosition(QPoint(0, 0));
  }

  // Writes keys under the "window/" group straight through QSettings in INI form, bypassing the
  // store, so a test can plant values that save() would never write.
  void writeSaved(const QVariantMap &values) {
    QSettings settings(file, QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it) settings.setValue("window/" + it.key(), it.value());
  }

  QTemporaryDir dir;
  // dir is declared before file and store, so it exists before filePath and the store's
  // constructor use it; reordering these members would build the path from a folder not yet made.
  QString file = dir.filePath("ai.orvel.app/window.ini");
  WindowGeometryStore store{file};
  QWindow window;
};

TEST_F(WindowGeometryStoreTest, WhatIsSavedComesBack) {
  window.resize(700, 500);
  window.setFramePosition(QPoint(30, 40));
  store.save(window);

  QWindow next;
  next.resize(1200, 800);
  store.restore(next);
  EXPECT_EQ(next.size(), QSize(700, 500));
  EXPECT_EQ(next.framePosition(), QPoint(30, 40));
  EXPECT_FALSE(next.windowStates().testFlag(Qt::WindowMaximized));
}

TEST_F(WindowGeometryStoreTest, NothingSavedOrNonsenseKeepsTheDefaults) {
  store.restore(window);
  EXPECT_EQ(window.size(), QSize(1200, 800));

  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // A width of 50, a height that is no number, and a position 500 px past the screen's right and
  // bottom edges; none of these may change the window's size or move it.
  writeSaved({{"width", 50}, {"height", "tall"}, {"x", screen.right() + 500}, {"y", screen.bottom() + 500}});
  store.restore(window);
  EXPECT_EQ(window.size(), QSize(1200, 800));
  // A screen unplugged since: the window is not put where nobody sees it.
  EXPECT_EQ(window.framePosition(), QPoint(0, 0));
}

TEST_F(WindowGeometryStoreTest, AMaximisedWindowKeepsItsEarlierNormalGeometry) {
  // The normal geometry on file is 640x480 at 10,20; saving while maximized at 1500x1000 must keep
  // that size and only record the maximized state.
  writeSaved({{"width", 640}, {"height", 480}, {"x", 10}, {"y", 20}, {"maximized", false}});
  window.resize(1500, 1000);
  window.setWindowStates(Qt::WindowMaximized);
  store.save(window);

  QWindow next;
  store.restore(next);
  EXPECT_EQ(next.size(), QSize(640, 480));
  EXPECT_TRUE(next.windowStates().testFlag(Qt::WindowMaximized));
}

} // namespace
} // namespace orvel
