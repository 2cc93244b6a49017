// The real Orvel_AI from the keyboard alone, in light and in dark: the
// onboarding with Return, a model chosen in the picker with Tab, the arrow
// keys and Return, Tab out of the message field, Ctrl+N from it with the
// keys in the new conversation's field, the drawer closed with Escape, a
// delete dialog that starts on Cancel, and Settings keeping the row with
// the keys in sight. Real X key events (xdotool); where the keys are, the
// window's item dump says; each state is a screenshot, in which the focus
// ring shows around the control with the keys.
#include "models/user_settings.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/e2e/atspi_tree.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/upstream_wire.h"
#include "support/e2e/window_run.h"
#include "support/e2e/window_steps.h"
#include "support/fake_http_server.h"

#include <QImage>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include <algorithm>
#include <cstdlib>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr const char *kAnthropicKey = "e2e-keyboard-anthropic-key";
const QSize kSize(1200, 860);

class KeyboardPathTest : public RealWindowFixture, public ::testing::WithParamInterface<bool> {
protected:
  KeyboardPathTest() : RealWindowFixture(kAnthropicKey) {}

  bool dark() const { return GetParam(); }

  // The app's bridge publishes its tree on the session's accessibility bus,
  // as for a screen reader.
  QProcessEnvironment appEnvironment() const {
    QProcessEnvironment env = RealWindowFixture::appEnvironment();
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return env;
  }

  static bool hasNode(const std::vector<AtspiNode> &nodes, const QString &role, const QString &nameStart) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const AtspiNode &n) { return n.showing && n.role == role && n.name.startsWith(nameStart); });
  }
  QString folder() const { return dark() ? QStringLiteral("keyboard-dark") : QStringLiteral("keyboard-light"); }
  // The theme's focus colour (Theme::focusRing).
  QColor ringColour() const { return dark() ? QColor(0x90, 0xCA, 0xF9) : QColor(0x0D, 0x47, 0xA1); }

  // Takes the shot and says why the keys' place does not show plainly
  // around the named item that has them ("" when it does). The window's
  // ring encloses the item just outside it, and is drawn in the focus
  // colour along most of each side in the shot, so a ring hidden under the
  // popup that holds the item fails too; a row that draws its own ring
  // shows it along its own edges.
  std::string ringAround(WindowRun &run, const QString &name, const QString &shotName) {
    return ringProblem(run, name, shotName).toStdString();
  }
  QString ringProblem(WindowRun &run, const QString &name, const QString &shotName) {
    WindowProcess &w = run.window();
    // The ring follows the item each frame; two dumps let a slide end.
    w.waitFor([] { return true; });
    w.waitFor([] { return true; });
    const auto item = focused(w, name);
    if (!item) return name + " has no keys";
    QRect line = item->rect; // where the ring's 2-pixel line starts, going inwards
    if (const auto frame = w.item("focusRingFrame")) {
      const QRect r = item->rect;
      const QRect f = frame->rect;
      // Each side 2 to 5 pixels outside the item's, or on the window's
      // edge where the item touches it.
      const auto side = [](int ring, int item, int outwards, int windowEdge) {
        const int gap = (ring - item) * outwards;
        return (gap >= 2 && gap <= 5) || (ring == windowEdge && std::abs(item - windowEdge) < 3);
      };
      const bool encloses = side(f.left(), r.left(), -1, 0) && side(f.top(), r.top(), -1, 0) &&
                            side(f.right(), r.right(), 1, kSize.width() - 1) &&
                            side(f.bottom(), r.bottom(), 1, kSize.height() - 1);
      if (!encloses)
        return QStringLiteral("the ring (%1,%2 %3x%4) is not just around %5 (%6,%7 %8x%9)")
            .arg(f.x())
            .arg(f.y())
            .arg(f.width())
            .arg(f.height())
            .arg(name)
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
      line = f;
    }
    if (!run.shot(shotName)) return QStringLiteral("no screenshot ") + shotName;
    const QImage image(shots + QLatin1Char('/') + folder() + QLatin1Char('/') + shotName + QStringLiteral(".png"));
    if (image.isNull()) return QStringLiteral("unreadable screenshot ") + shotName;
    const QColor want = ringColour();
    const auto ringAt = [&](int x, int y) {
      if (!image.rect().contains(x, y)) return false;
      const QColor c = image.pixelColor(x, y);
      return std::abs(c.red() - want.red()) <= 40 && std::abs(c.green() - want.green()) <= 40 &&
             std::abs(c.blue() - want.blue()) <= 40;
    };
    // Along the middle half of a side, the share of places where the line
    // shows within a pixel of where it should be.
    const auto shown = [&](bool vertical, int across, int from, int to, int inwards) {
      int places = 0, drawn = 0;
      for (int along = from + (to - from) / 4; along <= to - (to - from) / 4; ++along, ++places) {
        bool any = false;
        for (int d = -1; d <= 2 && !any; ++d) {
          const int at = across + inwards * d;
          any = vertical ? ringAt(at, along) : ringAt(along, at);
        }
        drawn += any ? 1 : 0;
      }
      return places > 0 && drawn * 4 >= places * 3;
    };
    QStringList missing;
    if (!shown(true, line.left(), line.top(), line.bottom(), 1)) missing << "left";
    if (!shown(true, line.right(), line.top(), line.bottom(), -1)) missing << "right";
    if (!shown(false, line.top(), line.left(), line.right(), 1)) missing << "top";
    if (!shown(false, line.bottom(), line.left(), line.right(), -1)) missing << "bottom";
    if (missing.isEmpty()) return QString();
    return QStringLiteral("no focus ring around %1 in %2 on its %3 side(s)").arg(name, shotName, missing.join(", "));
  }

  static std::optional<ShownItem> focused(WindowProcess &w, const QString &name) {
    for (const ShownItem &i : w.itemsNamed(name))
      if (i.focused) return i;
    return std::nullopt;
  }
  static bool hasKeys(WindowProcess &w, const QString &name) { return focused(w, name).has_value(); }

  // The named items that have the keys, innermost last (a focus scope and
  // the item inside it both say so).
  static QString focusedName(WindowProcess &w) {
    QString name;
    for (const ShownItem &i : w.items())
      if (i.focused) name = i.name;
    return name;
  }

  // Presses keys until the named item has the keys (at most `limit` times).
  static bool pressUntil(WindowRun &run, const QString &keys, const std::function<bool()> &reached, int limit = 20) {
    WindowProcess &w = run.window();
    for (int i = 0; i < limit; ++i) {
      if (reached()) return true;
      if (!run.input().key(keys)) return false;
      // Two dumps: the first may have been made before the key was handled.
      w.waitFor([] { return true; });
      w.waitFor([] { return true; });
    }
    return reached();
  }
};

} // namespace

TEST_P(KeyboardPathTest, EverythingFromTheKeyboard) {
  using namespace wire;
  if (dark()) {
    UserSettings settings;
    settings.isDarkMode = true;
    ASSERT_TRUE(settle(EnhancedSecureStorage::saveSettings(settings.toJson()), 30000)->done);
  }
  // The accessibility bus runs before the app, so its bridge joins at once.
  QString busError;
  atspiTreeOf(0, &busError);
  WindowRun run(kSize, appEnvironment(), shots + QLatin1Char('/') + folder());
  ASSERT_EQ(run.start().toStdString(), "");
  WindowProcess &w = run.window();

  // Onboarding: the button has the keys and Return presses it, page by
  // page; the consent step starts on "No Thanks".
  ASSERT_TRUE(w.waitFor([&] { return w.item("nextButton").has_value(); }, 60000)) << w.describe();
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "nextButton"); })) << "Next has no keys" << w.describe();
  EXPECT_EQ(ringAround(run, "nextButton", "01-onboarding-next-focused"), "");
  for (int page = 0; page < 3; ++page) {
    if (page == 2) {
      ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "nextButton") && w.item("nextButton")->text == "Get Started"; }))
          << w.describe();
      EXPECT_EQ(ringAround(run, "nextButton", "01b-onboarding-get-started-focused"), "");
    }
    ASSERT_TRUE(run.input().key("Return"));
    w.waitFor([] { return true; });
  }
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "declineButton"); })) << "the consent step's keys" << w.describe();
  EXPECT_EQ(ringAround(run, "declineButton", "02-consent-no-thanks-focused"), "");
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("messageField").has_value(); }, 60000)) << "home never showed" << w.describe();

  // The picker without a mouse: Tab to the title, Space opens it, the keys
  // start on the first header; Return opens Text Generation, Down walks to
  // Claude's tile, Return opens it, Tab reaches "Select Model", Return.
  ASSERT_TRUE(pressUntil(run, "Tab", [&] { return hasKeys(w, "titleButton"); })) << w.describe();
  EXPECT_EQ(ringAround(run, "titleButton", "02b-title-button-focused"), "");
  ASSERT_TRUE(run.input().key("space"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "categoryHeader_textGeneration"); })) << "the picker's keys" << w.describe();
  const auto claudeHeaderFocused = [&] {
    const auto tile = w.item("tile_textGeneration_claude");
    const auto header = focused(w, "tileHeader");
    return tile && header && tile->rect.contains(header->rect.center());
  };
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("tile_textGeneration_claude").has_value(); })) << w.describe();
  ASSERT_TRUE(pressUntil(run, "Down", claudeHeaderFocused)) << "Down never reached Claude" << w.describe();
  EXPECT_EQ(ringAround(run, "tileHeader", "03-picker-claude-focused"), "");
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(pressUntil(
      run, "Tab", [&] { return hasKeys(w, "selectModel"); }, 4))
      << w.describe();
  EXPECT_EQ(ringAround(run, "selectModel", "04-picker-select-focused"), "");
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return !w.item("modelPickerView") && w.item("titleButton")->text.startsWith("Claude"); }))
      << "Claude was not chosen" << w.describe();

  // A reply, then the transcript from the keyboard.
  upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("Four.") + claudeStop()));
  ASSERT_TRUE(pressUntil(run, "Tab", [&] { return hasKeys(w, "messageField"); })) << w.describe();
  ASSERT_TRUE(run.input().type("What is 2 + 2?"));
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] {
    for (const QString &t : w.texts("blockText"))
      if (t.contains("Four.")) return true;
    return false;
  })) << "no reply"
      << w.describe();
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "messageField"); })) << w.describe();

  // What a screen reader gets: the page by its name, each message as an
  // item saying who wrote it and what it says, and no node it could only
  // call by its role.
  {
    const auto nodes = readerTree(w);
    EXPECT_TRUE(hasNode(nodes, "page tab", "Chat"));
    EXPECT_TRUE(hasNode(nodes, "list item", "You: What is 2 + 2?"));
    EXPECT_TRUE(hasNode(nodes, "list item", "Claude: Four."));
    EXPECT_TRUE(hasNode(nodes, "push button", "Copy reply: Four."));
    EXPECT_TRUE(atspiUnreadable(nodes).isEmpty()) << "home: " << atspiUnreadable(nodes).join("\n").toStdString();
  }

  // Tab leaves the field for the send button, no tab character typed.
  ASSERT_TRUE(run.input().type("ab"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text == "ab"; }));
  ASSERT_TRUE(run.input().key("Tab"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "actionButton"); })) << "Tab stayed in the field" << w.describe();
  EXPECT_EQ(w.item("messageField")->text, QStringLiteral("ab"));
  EXPECT_EQ(ringAround(run, "actionButton", "05-tab-to-send"), "");
  ASSERT_TRUE(run.input().key("shift+Tab"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "messageField"); })) << w.describe();
  ASSERT_TRUE(run.input().key("shift+Tab"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "attachButton"); })) << w.describe();
  EXPECT_EQ(ringAround(run, "attachButton", "05b-attach-button-focused"), "");
  // Shift+Tab on into the transcript: the newest message has the keys,
  // Up moves to the question.
  ASSERT_TRUE(pressUntil(
      run, "shift+Tab", [&] { return hasKeys(w, "message"); }, 4))
      << w.describe();
  run.shot("06-transcript-reply-focused");
  const QRect reply = focused(w, "message")->rect;
  ASSERT_TRUE(run.input().key("Up"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "message") && focused(w, "message")->rect != reply; })) << w.describe();
  EXPECT_LT(focused(w, "message")->rect.y(), reply.y()) << "Up went to the message above";
  run.shot("07-transcript-question-focused");

  // Ctrl+N from the field; Return on "Start New"; the keys are in the
  // new conversation's field.
  ASSERT_TRUE(pressUntil(run, "Tab", [&] { return hasKeys(w, "messageField"); })) << w.describe();
  ASSERT_TRUE(run.input().key("ctrl+n"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "dialogAccept"); })) << "Ctrl+N from the field" << w.describe();
  EXPECT_EQ(ringAround(run, "dialogAccept", "08-new-conversation-dialog"), "");
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return !w.item("dialogAccept") && hasKeys(w, "messageField"); }))
      << "the keys are not in the new field" << w.describe();
  ASSERT_TRUE(run.input().type("x"));
  // (The field keeps what was typed before: a new conversation clears the screen, not the draft.)
  ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text.endsWith("x"); })) << w.describe();

  // The drawer: Escape closes it and the keys come back; Tab goes down the
  // rows; a row's delete dialog starts on Cancel and Return keeps it.
  ASSERT_TRUE(pressUntil(run, "shift+Tab", [&] { return hasKeys(w, "drawerButton"); })) << w.describe();
  EXPECT_EQ(ringAround(run, "drawerButton", "08b-drawer-button-focused"), "");
  ASSERT_TRUE(run.input().key("space"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "searchField"); })) << "the drawer's keys" << w.describe();
  {
    const auto nodes = readerTree(w);
    EXPECT_TRUE(hasNode(nodes, "dialog", "Conversations")) << "the drawer is named, not read as a summary of its rows";
    EXPECT_TRUE(atspiUnreadable(nodes).isEmpty()) << "drawer: " << atspiUnreadable(nodes).join("\n").toStdString();
  }
  ASSERT_TRUE(run.input().key("Escape"));
  ASSERT_TRUE(w.waitFor([&] { return !w.item("searchField") && hasKeys(w, "drawerButton"); }))
      << "Escape closes the drawer and the keys go back where they were" << w.describe();
  ASSERT_TRUE(pressUntil(run, "shift+Tab", [&] { return hasKeys(w, "drawerButton"); })) << w.describe();
  ASSERT_TRUE(run.input().key("space"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "searchField"); })) << w.describe();
  w.waitFor([] { return true; });
  int lastY = -1;
  ASSERT_TRUE(pressUntil(run, "Tab", [&] {
    const auto tile = focused(w, "conversationTile");
    if (tile) {
      EXPECT_GE(tile->rect.y(), lastY) << "Tab went up the list";
      lastY = tile->rect.y();
    }
    return hasKeys(w, "deleteButton");
  })) << w.describe();
  EXPECT_EQ(ringAround(run, "deleteButton", "09-drawer-delete-focused"), "");
  const int tiles = int(w.itemsNamed("conversationTile").size());
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "dialogCancel"); })) << "the delete dialog starts on Cancel" << w.describe();
  EXPECT_EQ(ringAround(run, "dialogCancel", "10-delete-dialog-cancel-focused"), "");
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return !w.item("dialogCancel"); })) << w.describe();
  EXPECT_EQ(int(w.itemsNamed("conversationTile").size()), tiles) << "Return deleted";

  // Settings: Tab through every row, each in sight as it gets the keys.
  ASSERT_TRUE(pressUntil(
      run, "Tab", [&] { return hasKeys(w, "settingsItem"); }, 30))
      << w.describe();
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "backButton") && w.item("settingsScreen"); })) << w.describe();
  {
    const auto nodes = readerTree(w);
    EXPECT_TRUE(hasNode(nodes, "page tab", "Settings"));
    EXPECT_TRUE(atspiUnreadable(nodes).isEmpty()) << "settings: " << atspiUnreadable(nodes).join("\n").toStdString();
  }
  bool belowTheFold = false;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(run.input().key("Tab"));
    w.waitFor([] { return true; });
    w.waitFor([] { return true; });
    const QString name = focusedName(w);
    if (name == "backButton") break;
    const auto item = focused(w, name);
    if (!item) continue;
    EXPECT_TRUE(QRect(QPoint(0, 0), kSize).contains(item->rect)) << name.toStdString() << " is out of sight" << w.describe();
    if (name == "deleteRow" || name == "downloadRow") belowTheFold = true;
    if (name == "privacyRow") EXPECT_EQ(ringAround(run, name, "11-settings-below-the-fold"), "");
    if (name == "darkModeSwitch") EXPECT_EQ(ringAround(run, name, "11b-settings-switch-focused"), "");
  }
  EXPECT_TRUE(belowTheFold) << "Tab never reached the account rows";
  ASSERT_TRUE(run.input().key("Escape"));
  ASSERT_TRUE(w.waitFor([&] { return !w.item("settingsScreen"); })) << w.describe();
  ASSERT_TRUE(run.input().key("ctrl+q"));
  EXPECT_EQ(w.waitExit(30000), 0);
  keepLog(run);
}

INSTANTIATE_TEST_SUITE_P(Themes, KeyboardPathTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });
