#include "views/qml_module.h"
#include "views/theme.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

namespace orvel {
namespace {

TEST(Theme, NotifiesOnlyWhenDarkModeChanges) {
  Theme theme;
  EXPECT_FALSE(theme.darkMode());
  QSignalSpy changed(&theme, &Theme::changed);
  theme.setDarkMode(true);
  theme.setDarkMode(true);
  EXPECT_TRUE(theme.darkMode());
  EXPECT_EQ(changed.count(), 1);
}

// What C++ gets from Theme::of is the instance QML binds to, one per engine.
TEST(Theme, CppDrivesTheSingletonThatQmlReads) {
  QQmlEngine engine;
  registerQmlModule(engine);
  Theme *theme = Theme::of(engine);
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(Theme::of(engine), theme);

  QQmlComponent component(&engine);
  component.setData("import QtQml\nimport Orvel\nQtObject { property bool dark: Theme.darkMode }", QUrl());
  std::unique_ptr<QObject> reader(component.create());
  ASSERT_TRUE(reader) << component.errorString().toStdString();
  EXPECT_FALSE(reader->property("dark").toBool());
  theme->setDarkMode(true);
  EXPECT_TRUE(reader->property("dark").toBool());

  QQmlEngine other;
  registerQmlModule(other);
  ASSERT_NE(Theme::of(other), nullptr);
  EXPECT_NE(Theme::of(other), theme);
  EXPECT_FALSE(Theme::of(other)->darkMode());
}

} // namespace
} // namespace orvel
