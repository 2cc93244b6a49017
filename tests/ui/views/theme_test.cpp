#include "views/qml_module.h"
#include "views/theme.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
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

// A page that follows its own switch reads every colour role as it is in
// its mode, whatever mode the theme is in; a name that is no colour role
// gives no colour.
TEST(Theme, ReadsEachColourRoleInTheModeAsked) {
  Theme light;
  Theme dark;
  dark.setDarkMode(true);
  const QMetaObject &meta = Theme::staticMetaObject;
  int roles = 0;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty role = meta.property(i);
    if (role.metaType() != QMetaType::fromType<QColor>()) continue;
    ++roles;
    for (const Theme *current : {&light, &dark}) {
      EXPECT_EQ(current->inMode(role.name(), false), role.read(&light).value<QColor>()) << role.name();
      EXPECT_EQ(current->inMode(role.name(), true), role.read(&dark).value<QColor>()) << role.name();
    }
  }
  EXPECT_GT(roles, 0);
  EXPECT_NE(light.surface(), dark.surface());
  EXPECT_FALSE(light.inMode(QStringLiteral("noSuchRole"), true).isValid());
  EXPECT_FALSE(light.inMode(QStringLiteral("darkMode"), true).isValid());
  EXPECT_FALSE(light.inMode(QStringLiteral("fontBody"), true).isValid());
}

double luminance(QColor c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The keyboard focus is plain to see on every page of both themes: at
// least 3:1 against the backgrounds it is drawn on (light and dark pages,
// the settings page's black, the dark dialogs).
TEST(Theme, FocusRingStandsOutInBothThemes) {
  Theme theme;
  for (const bool dark : {false, true}) {
    theme.setDarkMode(dark);
    const QList<QColor> pages =
        dark ? QList<QColor>{QColor(0x30, 0x30, 0x30), Qt::black, QColor(0x42, 0x42, 0x42), QColor(0x1F, 0x1F, 0x1F)}
             : QList<QColor>{Qt::white, QColor(0xFA, 0xFA, 0xFA), QColor(0xF2, 0xF2, 0xF7)};
    for (const QColor &page : pages)
      EXPECT_GE(contrast(theme.focusRing(), page), 3.0) << (dark ? "dark " : "light ") << page.name().toStdString();
  }
}

// The app bar's shadow darkens only the bar's edge and fades out to nothing
// below it, the same in both themes, so the page under it shows unchanged.
TEST(Theme, AppBarShadowFadesOutBelowTheBar) {
  Theme theme;
  for (const bool dark : {false, true}) {
    theme.setDarkMode(dark);
    const QList<QColor> ramp{theme.appBarShadow0(), theme.appBarShadow1(), theme.appBarShadow2(),
                             theme.appBarShadow3(), theme.appBarShadow4(), theme.appBarShadow5()};
    for (qsizetype i = 0; i < ramp.size(); ++i) {
      EXPECT_EQ(ramp[i].rgb(), QColor(Qt::black).rgb()) << i;
      if (i > 0) EXPECT_LT(ramp[i].alphaF(), ramp[i - 1].alphaF()) << i;
    }
    EXPECT_GT(ramp.front().alphaF(), 0.0);
    EXPECT_EQ(ramp.back().alpha(), 0);
  }
}

} // namespace
} // namespace orvel
