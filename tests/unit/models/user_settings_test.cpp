#include "models/record_type_error.h"
#include "models/user_settings.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(UserSettingsTest, ReadsWithDefaultsAndClamps) {
  struct Case {
    const char *json;
    double fontSize;
    int imageVariants;
  };
  const Case cases[] = {
      {"{}", 16.0, 1},
      {R"({"fontSize":60})", 48.0, 1},
      {R"({"fontSize":10})", 10.0, 1},
      {R"({"fontSize":8.0})", 8.0, 1},
      {R"({"fontSize":2.5,"imageVariants":0})", 8.0, 1},
      {R"({"imageVariants":7})", 16.0, 4},
      {R"({"imageVariants":2.9})", 16.0, 2},
      {R"({"fontSize":null,"imageVariants":null})", 16.0, 1},
  };
  for (const Case &c : cases) {
    const UserSettings s = UserSettings::fromJson(Json::parse(c.json));
    EXPECT_EQ(s.fontSize, c.fontSize) << c.json;
    EXPECT_EQ(s.imageVariants, c.imageVariants) << c.json;
  }
  const UserSettings defaults = UserSettings::fromJson(Json::parse(R"({"isEmailVerified":null})"));
  EXPECT_EQ(defaults, UserSettings{});
  EXPECT_TRUE(defaults.highlightSyntax && defaults.showPromptOptions);
  for (const char *bad : {R"({"isDarkMode":"true"})", R"({"fontSize":"16"})", R"({"linkedEmail":1})", "[]"})
    EXPECT_THROW(UserSettings::fromJson(Json::parse(bad)), RecordTypeError) << bad;
}

TEST(UserSettingsTest, JsonFormAndRoundTrip) {
  UserSettings s;
  s.isDarkMode = true;
  s.linkedEmail = QStringLiteral("a@b.c");
  EXPECT_EQ(toJsonText(s.toJson()),
            R"({"isDarkMode":true,"multipleAnswersMode":false,"highlightSyntax":true,"showPromptOptions":true,)"
            R"("fontSize":16.0,"imageVariants":1,"linkedEmail":"a@b.c","isEmailVerified":false})");
  EXPECT_TRUE(UserSettings{}.toJson()["linkedEmail"].is_null());
  EXPECT_EQ(UserSettings::fromJson(s.toJson()), s);
}

TEST(UserSettingsTest, CopyWithTellsClearingFromKeeping) {
  UserSettings s;
  s.linkedEmail = QStringLiteral("a@b.c");
  EXPECT_FALSE(s.copyWith({.linkedEmail = std::optional<QString>()}).linkedEmail);
  const UserSettings dark = s.copyWith({.isDarkMode = true});
  EXPECT_TRUE(dark.isDarkMode);
  EXPECT_EQ(dark.linkedEmail, QStringLiteral("a@b.c"));
  EXPECT_EQ(s.copyWith({.fontSize = 100}).fontSize, 48.0);
  EXPECT_EQ(s.copyWith({.imageVariants = -3}).imageVariants, 1);
  EXPECT_EQ(s.copyWith({}), s);
}

} // namespace
} // namespace orvel
