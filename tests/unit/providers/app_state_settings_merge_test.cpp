// The settings changed while the stored record could not be read are put
// over it once it reads: one row per field of the record, each changed
// alone, so a merge that drops any one field (or writes one it was not
// given) shows in its row.
#include "app_state_fixture.h"

#include <functional>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

struct FieldCase {
  const char *field;
  // Sets the field to a value away from its default.
  std::function<void(UserSettings &)> change;
  // Gives the field its default again.
  std::function<void(UserSettings &)> reset;
};

// Every field away from its default.
UserSettings storedRecord() {
  UserSettings s;
  s.isDarkMode = true;
  s.multipleAnswersMode = true;
  s.highlightSyntax = false;
  s.showPromptOptions = false;
  s.fontSize = 20;
  s.imageVariants = 3;
  s.linkedEmail = QStringLiteral("user@example.test");
  s.isEmailVerified = true;
  return s;
}

#define ORVEL_FIELD_CASE(name, value)                                                                                            \
  FieldCase {                                                                                                                    \
#name, [](UserSettings & s) { s.name = value; }, [](UserSettings & s) { s.name = UserSettings().name; }                      \
  }

const std::vector<FieldCase> &fieldCases() {
  static const std::vector<FieldCase> cases{
      ORVEL_FIELD_CASE(isDarkMode, true),
      ORVEL_FIELD_CASE(multipleAnswersMode, true),
      ORVEL_FIELD_CASE(highlightSyntax, false),
      ORVEL_FIELD_CASE(showPromptOptions, false),
      ORVEL_FIELD_CASE(fontSize, 13),
      ORVEL_FIELD_CASE(imageVariants, 2),
      ORVEL_FIELD_CASE(linkedEmail, QStringLiteral("other@example.test")),
      ORVEL_FIELD_CASE(isEmailVerified, true),
  };
  return cases;
}

class SettingsMergeTest : public AppStateTest {};

} // namespace

TEST_F(SettingsMergeTest, EachFieldChangedBeforeTheRecordReadGoesOverItAndNothingElse) {
  // The table covers every key the record writes.
  ASSERT_EQ(UserSettings().toJson().size(), fieldCases().size());
  for (const FieldCase &c : fieldCases()) {
    SCOPED_TRACE(c.field);
    // The stored record holds the field's default (so its change shows) and
    // every other field away from its default (so a merge that puts the
    // in-memory defaults over them shows too).
    UserSettings stored = storedRecord();
    c.reset(stored);
    store->put(keys::kSettingsData, toJsonQString(stored.toJson()));
    store->setFailingKey(Op::Read, keys::kSettingsData);
    start();
    ASSERT_TRUE(state->settingsUnavailable());
    UserSettings changed = state->settings(); // the defaults, for now
    c.change(changed);
    run(state->updateSettings(changed));

    letTheSettingsReadAgain();
    ASSERT_FALSE(state->settingsUnavailable());
    idle();

    UserSettings expected = stored;
    c.change(expected);
    EXPECT_EQ(state->settings(), expected);
    EXPECT_EQ(UserSettings::fromJson(*parseJsonObject(*store->value(keys::kSettingsData))), expected);

    state->dispose();
    idle();
    state.reset();
  }
}
