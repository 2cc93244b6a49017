// The window keeps the user's place, as a new user meets it: a notice that
// conversations are not saved stands above the composer, which stays whole
// and takes text, and beside the open drawer; a keyring locked at start is
// named on the starting page, with Unlock and Quit, which moves on to home
// by itself once the keyring opens; Return, Space and Ctrl+N on every button
// of home; the keys back in the message field after every action, and on a
// reply a reader was on when it ends, which stays where it was.
#include "support/e2e/atspi_tree.h"
#include "support/e2e/keyring_lock.h"
#include "support/async_helpers.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/upstream_wire.h"
#include "support/e2e/window_run.h"
#include "support/e2e/window_steps.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr const char *kAnthropicKey = "e2e-place-anthropic-key";

class WindowPlaceTest : public RealWindowFixture, public ::testing::WithParamInterface<WindowLook> {
protected:
  WindowPlaceTest() : RealWindowFixture(kAnthropicKey) {}

  void SetUp() override {
    RealWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    storeLook(GetParam());
  }

  void TearDown() override {
    // The next test's keyring session is its own, but this one's daemon
    // answers until the session ends.
    if (defaultCollectionLocked()) unlockDefaultCollection();
    RealWindowFixture::TearDown();
  }

  std::unique_ptr<WindowRun> launch() { return startWindow(GetParam(), appEnvironment(), shots); }

  static std::optional<ShownItem> focused(WindowProcess &w, const QString &name) {
    for (const ShownItem &i : w.itemsNamed(name))
      if (i.focused) return i;
    return std::nullopt;
  }
  static bool hasKeys(WindowProcess &w, const QString &name) { return focused(w, name).has_value(); }

  // Presses keys until reached holds (at most `limit` times).
  static bool pressUntil(WindowRun &run, const QString &keys, const std::function<bool()> &reached, int limit = 20) {
    WindowProcess &w = run.window();
    for (int i = 0; i < limit; ++i) {
      if (reached()) return true;
      if (!run.input().key(keys)) return false;
      w.waitFor([] { return true; });
      w.waitFor([] { return true; });
    }
    return reached();
  }

  QImage shotImage(const QString &name) const {
    return QImage(shots + QLatin1Char('/') + GetParam().folder + QLatin1Char('/') + name + QStringLiteral(".png"));
  }

  static QStringList namesOverlapping(WindowProcess &w, const QRect &area, const QStringList &names) {
    QStringList covered;
    for (const QString &name : names)
      for (const ShownItem &i : w.itemsNamed(name))
        if (i.rect.intersects(area)) covered << name;
    return covered;
  }
};

using SaveFailureAndLockedStart = WindowPlaceTest;
using KeysStayWithTheUser = WindowPlaceTest;
using ReaderHearsTheWindow = WindowPlaceTest;

} // namespace

TEST_P(SaveFailureAndLockedStart, TheNoticeLeavesTheComposerWholeAndALockedKeyringIsNamed) {
  using namespace wire;
  const QString typed = QStringLiteral("typed while the notice shows");
  {
    auto run = launch();
    ASSERT_TRUE(run);
    WindowProcess &w = run->window();
    ASSERT_TRUE(reachHome(*run)) << "home never showed";
    chooseClaude(*run);
    if (HasFatalFailure()) return keepLog(*run);

    // The keyring locks (a screen lock) before a reply comes: its save fails.
    ASSERT_EQ(lockDefaultCollection().toStdString(), "");
    upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("Saved nowhere yet.") + claudeStop()));
    typeAndSend(*run, QStringLiteral("Will this be kept?"));
    if (HasFatalFailure()) return keepLog(*run);
    ASSERT_TRUE(w.waitFor(
        [&] {
          const auto text = w.item("noticeText");
          return text && text->text.startsWith(QLatin1String("Conversations are not being saved"));
        },
        90000))
        << "no save-failure notice" << w.describe();
    const std::optional<QRect> notice = settledRect(w, "noticeBar");
    ASSERT_TRUE(notice);
    const QStringList composer{"attachButton", "messageField", "actionButton"};
    EXPECT_EQ(namesOverlapping(w, *notice, composer), QStringList()) << "the notice covers the composer" << w.describe();
    EXPECT_EQ(namesOverlapping(w, *notice, {"bubble"}), QStringList()) << "the transcript made no room" << w.describe();
    // Typing goes on beside it, and shows.
    ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); })) << w.describe();
    ASSERT_TRUE(run->input().type(typed));
    ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text == typed; })) << w.describe();
    EXPECT_EQ(namesOverlapping(w, settledRect(w, "noticeBar").value_or(QRect()), composer), QStringList());
    run->shot("01-save-notice-above-the-composer");
    const QColor noticeColour =
        shotImage("01-save-notice-above-the-composer").pixelColor(notice->left() + 3, notice->center().y());

    // With the drawer open, it leaves the drawer's rows free.
    ASSERT_TRUE(run->click("drawerButton"));
    ASSERT_TRUE(w.waitFor([&] { return w.item("settingsItem") && w.item("settingsItem")->rect.x() >= 0; })) << w.describe();
    settledRect(w, "settingsItem");
    // Beside the drawer where it fits, else under it: the drawer's rows
    // show, never the notice's colour where they are.
    run->shot("02-save-notice-and-the-drawer");
    const QImage withDrawer = shotImage("02-save-notice-and-the-drawer");
    for (const char *row : {"helpItem", "feedbackItem", "settingsItem", "tileTitle", "searchField"}) {
      const auto item = w.item(row);
      ASSERT_TRUE(item) << row << w.describe();
      EXPECT_NE(withDrawer.pixelColor(item->rect.center()), noticeColour) << "the notice covers " << row;
    }
    EXPECT_TRUE(bubbleTextsContain(w, "Saved nowhere yet.")) << "the reply went while the drawer is open" << w.describe();
    ASSERT_TRUE(run->input().key("Escape"));
    ASSERT_TRUE(w.waitFor([&] { return !w.item("settingsItem") || w.item("settingsItem")->rect.right() <= 0; })) << w.describe();

    // Retry (still locked): the keys are in the field after it.
    ASSERT_TRUE(w.waitFor([&] { return w.item("noticeAction").has_value(); })) << w.describe();
    ASSERT_TRUE(run->clickAt(settledRect(w, "noticeAction")->center()));
    ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); })) << "the keys are not back in the field after Retry" << w.describe();
    ASSERT_TRUE(run->input().key("ctrl+q"));
    EXPECT_EQ(w.waitExit(30000), 0);
    keepLog(*run);
  }

  // Started again, still locked: after a few seconds the starting page says
  // so, its Unlock has the keys; once the keyring opens, home shows by itself.
  auto run = launch();
  ASSERT_TRUE(run);
  WindowProcess &w = run->window();
  ASSERT_TRUE(w.waitFor([&] { return w.item("unlockKeyring") && w.item("quitButton"); }, 60000))
      << "the starting page never said why it waits" << w.describe();
  EXPECT_EQ(w.item("status")->text, QStringLiteral("Your keyring is locked."));
  EXPECT_TRUE(w.item("statusDetail")->text.contains(QLatin1String("Unlock it"))) << w.item("statusDetail")->text.toStdString();
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "unlockKeyring"); })) << w.describe();
  run->shot("03-keyring-locked-at-start");
  const auto failedReads = [&] { return run->log().count(QLatin1String("flag did not read")); };
  const int before = failedReads();
  ASSERT_TRUE(run->input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return failedReads() > before; })) << "Unlock asked nothing" << run->log().toStdString();
  EXPECT_TRUE(w.item("unlockKeyring").has_value()) << "still locked, still saying so";

  ASSERT_EQ(unlockDefaultCollection().toStdString(), "");
  ASSERT_TRUE(w.waitFor([&] { return w.item("homeScreen") && w.item("messageField"); }, 120000))
      << "home did not follow the unlock" << w.describe();
  ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); })) << w.describe();
  run->shot("04-home-after-the-unlock");
  ASSERT_TRUE(run->input().key("ctrl+q"));
  EXPECT_EQ(w.waitExit(30000), 0);
  keepLog(*run);
}

TEST_P(KeysStayWithTheUser, ReturnSpaceAndCtrlNOnEveryButtonAndTheKeysBackInTheField) {
  using namespace wire;
  auto run = launch();
  ASSERT_TRUE(run);
  WindowProcess &w = run->window();
  ASSERT_TRUE(reachHome(*run)) << "home never showed";
  chooseClaude(*run);
  if (HasFatalFailure()) return keepLog(*run);
  ASSERT_TRUE(run->input().move(run->windowId(), QPoint(run->size().width() / 2, run->size().height() / 4)));

  // After Send the keys stay in the field while the reply comes; Tab, then
  // Return on Stop stops it, and the keys are in the field again.
  upstream.enqueue(
      FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("A first part")).stall().write(claudeStop()));
  typeAndSend(*run, QStringLiteral("Tell me something"));
  if (HasFatalFailure()) return keepLog(*run);
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "A first part") && actionText(w) == QStringLiteral("■"); }))
      << w.describe();
  EXPECT_TRUE(fieldFocused(w)) << "the keys left the field after Send" << w.describe();
  run->shot("10-keys-in-the-field-while-a-reply-comes");
  ASSERT_TRUE(pressUntil(*run, "Tab", [&] { return hasKeys(w, "actionButton"); })) << w.describe();
  ASSERT_TRUE(run->input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "[Stopped]") && actionText(w) == QStringLiteral("↑"); }))
      << "Return did not press Stop" << w.describe();
  ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); })) << "the keys are nowhere after Stop" << w.describe();
  upstream.release();

  // A reader on the streaming reply stays on it as it ends, and the view
  // does not move.
  upstream.enqueue(
      FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("The whole answer")).stall().write(claudeStop()));
  typeAndSend(*run, QStringLiteral("And another thing"));
  if (HasFatalFailure()) return keepLog(*run);
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "The whole answer"); })) << w.describe();
  ASSERT_TRUE(pressUntil(
      *run, "shift+Tab", [&] { return hasKeys(w, "message"); }, 4))
      << w.describe();
  const QRect onReply = focused(w, "message")->rect;
  upstream.release();
  ASSERT_TRUE(w.waitFor([&] { return actionText(w) == QStringLiteral("↑"); })) << "the reply did not end" << w.describe();
  w.waitFor([] { return true; });
  w.waitFor([] { return true; });
  const auto after = focused(w, "message");
  ASSERT_TRUE(after) << "the keys left the reply as it ended" << w.describe();
  EXPECT_EQ(after->rect.bottom(), onReply.bottom()) << "the keys moved to another message, or the view moved";
  run->shot("11-keys-stay-on-the-finished-reply");

  // Return, Space and Ctrl+N on each button of home; each press does the
  // button's own work, and Escape leaves what it opened.
  struct Button {
    const char *name;
    std::function<bool()> opened;
  };
  const std::vector<Button> buttons = {
      {"drawerButton", [&] { return hasKeys(w, "searchField"); }},
      {"titleButton", [&] { return w.item("modelPickerView").has_value(); }},
      {"newConversationButton", [&] { return w.item("dialogAccept").has_value(); }},
      {"attachButton", [&] { return w.item("attach_file").has_value(); }},
  };
  const auto closed = [&] {
    return !w.item("searchField") && !w.item("modelPickerView") && !w.item("dialogAccept") && !w.item("attach_file");
  };
  for (const Button &button : buttons) {
    for (const char *key : {"Return", "space", "ctrl+n"}) {
      SCOPED_TRACE(std::string(button.name) + " " + key);
      ASSERT_TRUE(pressUntil(
          *run, "Tab", [&] { return hasKeys(w, button.name); }, 30))
          << w.describe();
      ASSERT_TRUE(run->input().key(key));
      const bool newConversation = QLatin1String(key) == QLatin1String("ctrl+n");
      const std::function<bool()> opened =
          newConversation ? std::function<bool()>([&] { return w.item("dialogAccept").has_value(); }) : button.opened;
      EXPECT_TRUE(w.waitFor(opened)) << key << " on " << button.name << " did nothing" << w.describe();
      if (QLatin1String(key) == QLatin1String("Return") && QLatin1String(button.name) == QLatin1String("titleButton"))
        run->shot("12-return-on-the-title-opens-the-picker");
      ASSERT_TRUE(run->input().key("Escape"));
      ASSERT_TRUE(w.waitFor(closed)) << w.describe();
    }
  }

  // Send by Return on its button: the message goes, the keys go to the field.
  upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("Sent by button.") + claudeStop()));
  ASSERT_TRUE(pressUntil(
      *run, "Tab", [&] { return fieldFocused(w); }, 30))
      << w.describe();
  ASSERT_TRUE(run->input().type(QStringLiteral("By the button")));
  ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text == QLatin1String("By the button"); })) << w.describe();
  ASSERT_TRUE(pressUntil(*run, "Tab", [&] { return hasKeys(w, "actionButton"); })) << w.describe();
  ASSERT_TRUE(run->input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "Sent by button."); })) << "Return did not press Send" << w.describe();
  ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); })) << "the keys are nowhere after Send" << w.describe();

  // "Go there" by Return: a reply runs in a new conversation, the first is
  // opened from the drawer; Go there opens the running one with the keys in
  // its field, and Ctrl+N works from there.
  ASSERT_TRUE(run->input().key("ctrl+n"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "dialogAccept"); })) << w.describe();
  ASSERT_TRUE(run->input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return w.itemsNamed("bubble").empty() && fieldFocused(w); })) << w.describe();
  upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("Running on")).stall().write(claudeStop()));
  typeAndSend(*run, QStringLiteral("Keep writing"));
  if (HasFatalFailure()) return keepLog(*run);
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "Running on"); })) << w.describe();
  ASSERT_TRUE(run->click("drawerButton"));
  ASSERT_TRUE(w.waitFor([&] { return w.itemsNamed("tileTitle").size() >= 2 && w.item("tileTitle")->rect.x() >= 0; }))
      << w.describe();
  settledRect(w, "tileTitle");
  // The conversation whose first reply streams is listed by its real title.
  EXPECT_FALSE(w.texts("tileTitle").contains(QStringLiteral("Claude Chat"))) << w.texts("tileTitle").join(" | ").toStdString();
  EXPECT_TRUE(bubbleTextsContain(w, "Running on")) << "the reply went while the drawer is open" << w.describe();
  run->shot("13a-drawer-while-a-first-reply-streams");
  std::optional<ShownItem> first;
  for (const ShownItem &t : w.itemsNamed("tileTitle"))
    if (t.text != QLatin1String("Keep writing")) first = t;
  ASSERT_TRUE(first) << w.describe();
  ASSERT_TRUE(run->clickAt(first->rect.center()));
  ASSERT_TRUE(w.waitFor([&] { return w.item("goToRunningReply") && fieldFocused(w); })) << w.describe();
  // It shows its own replies, none of the text streaming elsewhere.
  EXPECT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "The whole answer") && !bubbleTextsContain(w, "Running on"); }))
      << w.describe();
  ASSERT_TRUE(pressUntil(*run, "shift+Tab", [&] { return hasKeys(w, "goToRunningReply"); })) << w.describe();
  run->shot("13b-go-there-has-the-keys");
  ASSERT_TRUE(run->input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return !w.item("goToRunningReply") && bubbleTextsContain(w, "Running on"); }))
      << "Return did not press Go there" << w.describe();
  ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); })) << "the keys are nowhere after Go there" << w.describe();
  ASSERT_TRUE(run->input().key("ctrl+n"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("dialogAccept").has_value(); })) << "Ctrl+N after Go there" << w.describe();
  ASSERT_TRUE(run->input().key("Escape"));
  upstream.release();
  ASSERT_TRUE(w.waitFor([&] { return actionText(w) == QStringLiteral("↑") && fieldFocused(w); })) << w.describe();
  run->shot("14-keys-in-the-field-after-the-reply");
  ASSERT_TRUE(run->input().key("ctrl+q"));
  EXPECT_EQ(w.waitExit(30000), 0);
  keepLog(*run);
}

// A screen reader hears a reply end and a notice while the keys are in the
// message field, home by the app's name (never a nameless pane), each
// drawer entry once with its title first, and the line on a reply written
// elsewhere as it shows; Alt+Left leaves Settings. Orca itself runs on the
// test's buses and display, and what it would say is read from its own log;
// the tree it reads comes off the accessibility bus.
TEST_P(ReaderHearsTheWindow, AReplysEndAndANoticeAreSpoken) {
  using namespace wire;
  QString busError;
  atspiTreeOf(0, &busError); // the accessibility bus first, so the app's bridge joins it at once
  QProcessEnvironment env = appEnvironment();
  env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  const std::unique_ptr<WindowRun> started = startWindow(GetParam(), env, shots);
  ASSERT_TRUE(started);
  WindowRun &run = *started;
  WindowProcess &w = run.window();

  QTemporaryDir orcaDir;
  ASSERT_TRUE(orcaDir.isValid());
  const QString orcaLog = orcaDir.filePath(QStringLiteral("orca.out"));
  QProcess orca;
  env.insert("DISPLAY", run.displayName());
  orca.setProcessEnvironment(env);
  orca.setProcessChannelMode(QProcess::MergedChannels);
  orca.start(QStringLiteral(ORVEL_RUN_ORCA), {"--debug-file", orcaLog, "-u", orcaDir.filePath(QStringLiteral("prefs"))});
  ASSERT_TRUE(orca.waitForStarted(30000)) << "Orca did not start";
  // What Orca has said so far (its log is written in blocks; all of it once
  // Orca has ended).
  const auto spoken = [&] {
    QFile file(orcaLog);
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
      if (const int at = line.indexOf("SPEECH OUTPUT: '"); at >= 0) lines << QString::fromUtf8(line.mid(at + 16));
    return lines;
  };
  const auto said = [&](const QString &text) {
    const QStringList lines = spoken();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(text); });
  };
  ASSERT_TRUE(waitUntil([&] { return !spoken().isEmpty() || orca.state() == QProcess::NotRunning; }, 90000))
      << "Orca said nothing: " << orca.readAll().toStdString();
  ASSERT_EQ(orca.state(), QProcess::Running) << orca.readAll().toStdString();

  const auto shownNode = [](const std::vector<AtspiNode> &nodes, const QString &role, const QString &name) {
    return std::find_if(nodes.begin(), nodes.end(),
                        [&](const AtspiNode &n) { return n.showing && n.role == role && n.name == name; });
  };
  // The nodes nearest the window, for messages.
  const auto describeTop = [](const std::vector<AtspiNode> &nodes) {
    QStringList lines;
    for (size_t i = 0; i < nodes.size() && i < 12; ++i)
      lines << QStringLiteral("%1 \"%2\"%3 in%4")
                   .arg(nodes[i].role, nodes[i].name, nodes[i].showing ? "" : " (hidden)", nodes[i].path);
    return lines.join('\n');
  };
  // A pane said by its role alone: nothing a reader can use.
  const auto namelessPanes = [&] {
    static const QRegularExpression bare(QStringLiteral("^(layered pane|panel)\\b"));
    QStringList out;
    for (const QString &line : spoken())
      if (bare.match(line).hasMatch() || line.contains(QLatin1String("layered pane"))) out << line;
    return out;
  };

  ASSERT_TRUE(reachHome(run)) << "home never showed";
  chooseClaude(run);
  if (HasFatalFailure()) return keepLog(run);
  {
    const std::vector<AtspiNode> nodes = readerTree(w);
    struct Named {
      const char *role;
      const char *name;
    };
    for (const Named &n : {Named{"panel", "Orvel AI"}, Named{"page tab", "Chat"}})
      EXPECT_NE(shownNode(nodes, n.role, n.name), nodes.end()) << "no " << n.role << " \"" << n.name << "\" in:\n"
                                                               << describeTop(nodes).toStdString();
    for (const AtspiNode &n : nodes)
      EXPECT_FALSE(n.showing && (n.role == "layered pane" || n.role == "panel") && n.name.isEmpty())
          << "a nameless " << n.role.toStdString() << " in" << n.path.toStdString();
  }
  upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("Orbits are ellipses.") + claudeStop()));
  typeAndSend(run, QStringLiteral("How do planets move?"));
  if (HasFatalFailure()) return keepLog(run);
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "Orbits are ellipses.") && w.item("copyReply"); })) << w.describe();
  EXPECT_TRUE(fieldFocused(w)) << "the keys left the field" << w.describe();
  waitUntil([&] { return said(QStringLiteral("Orbits are ellipses.")); }, 20000);
  // A notice, with the keys still in the field: Copy by the mouse.
  ASSERT_TRUE(run.clickAt(settledRect(w, "copyReply")->center()));
  ASSERT_TRUE(w.waitFor([&] {
    return w.item("noticeText") && w.item("noticeText")->text == QLatin1String("Copied to clipboard");
  })) << w.describe();
  run.shot("20-a-notice-a-reader-hears");
  waitUntil([&] { return said(QStringLiteral("Copied to clipboard")); }, 20000);
  EXPECT_EQ(namelessPanes(), QStringList()) << "home or the send was read as a nameless pane";

  // A second conversation whose reply is still being written.
  ASSERT_TRUE(run.input().key("ctrl+n"));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "dialogAccept"); })) << w.describe();
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return w.itemsNamed("bubble").empty() && fieldFocused(w); })) << w.describe();
  upstream.enqueue(
      FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("Once upon a time")).stall().write(claudeStop()));
  typeAndSend(run, QStringLiteral("Tell me a long story"));
  if (HasFatalFailure()) return keepLog(run);
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "Once upon a time"); })) << w.describe();

  // The drawer: each entry is one node, its title the name and its subtitle
  // said after it; no part of it is a node of its own.
  ASSERT_TRUE(run.click("drawerButton"));
  ASSERT_TRUE(w.waitFor([&] { return w.itemsNamed("tileTitle").size() >= 2 && w.item("tileTitle")->rect.x() >= 0; }))
      << w.describe();
  settledRect(w, "tileTitle");
  {
    const std::vector<AtspiNode> nodes = readerTree(w);
    const QStringList titles = w.texts("tileTitle");
    const QStringList subtitles = w.texts("tileSubtitle");
    ASSERT_EQ(titles.size(), subtitles.size());
    for (qsizetype i = 0; i < titles.size(); ++i) {
      SCOPED_TRACE(titles[i].toStdString());
      const auto entries = std::count_if(nodes.begin(), nodes.end(), [&](const AtspiNode &n) {
        return n.showing && n.name == titles[i] && n.description.endsWith(subtitles[i]);
      });
      EXPECT_EQ(entries, 1) << "the entry is not read once, title first";
      EXPECT_FALSE(std::any_of(nodes.begin(), nodes.end(), [&](const AtspiNode &n) {
        return n.showing && n.name == subtitles[i];
      })) << "its subtitle is a node of its own";
    }
  }
  std::optional<ShownItem> first;
  for (const ShownItem &t : w.itemsNamed("tileTitle"))
    if (t.text != QLatin1String("Tell me a long story")) first = t;
  ASSERT_TRUE(first) << w.describe();
  ASSERT_TRUE(run.clickAt(first->rect.center()));
  ASSERT_TRUE(w.waitFor([&] { return w.item("runningElsewhere") && bubbleTextsContain(w, "Orbits are ellipses."); }))
      << w.describe();
  const QString elsewhere = w.item("runningElsewhereText")->text;
  run.shot("21-a-reply-written-elsewhere");
  waitUntil([&] { return said(elsewhere); }, 20000);
  upstream.release();

  // Settings from the drawer; Alt+Left, the desktop's Back, leaves it.
  ASSERT_TRUE(run.click("drawerButton"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("settingsItem") && w.item("settingsItem")->rect.x() >= 0; })) << w.describe();
  ASSERT_TRUE(run.clickAt(settledRect(w, "settingsItem")->center()));
  ASSERT_TRUE(w.waitFor([&] { return hasKeys(w, "backButton"); })) << "Settings did not open" << w.describe();
  ASSERT_TRUE(run.input().key("alt+Left"));
  ASSERT_TRUE(w.waitFor([&] { return !w.item("backButton") && fieldFocused(w); }))
      << "Alt+Left stayed in Settings" << w.describe();
  ASSERT_TRUE(run.input().key("ctrl+q"));
  EXPECT_EQ(w.waitExit(30000), 0);
  orca.terminate();
  if (!orca.waitForFinished(20000)) orca.kill();
  orca.waitForFinished(5000);
  EXPECT_TRUE(said(QStringLiteral("Claude: Orbits are ellipses."))) << "the reply's end was not spoken:\n"
                                                                    << spoken().join('\n').toStdString();
  EXPECT_TRUE(said(QStringLiteral("Copied to clipboard"))) << "the notice was not spoken:\n" << spoken().join('\n').toStdString();
  EXPECT_TRUE(said(elsewhere)) << "the reply written elsewhere was not said:\n" << spoken().join('\n').toStdString();
  EXPECT_EQ(namelessPanes(), QStringList()) << spoken().join('\n').toStdString();
  keepLog(run);
}

INSTANTIATE_TEST_SUITE_P(Looks, ReaderHearsTheWindow, ::testing::Values(WindowLook{"reader-wide-light", QSize(1280, 800), false}),
                         [](const ::testing::TestParamInfo<WindowLook> &) { return "WideLight"; });
INSTANTIATE_TEST_SUITE_P(Looks, SaveFailureAndLockedStart,
                         ::testing::Values(WindowLook{"place-wide-light", QSize(1280, 800), false},
                                           WindowLook{"place-narrow-dark", QSize(480, 800), true}),
                         [](const ::testing::TestParamInfo<WindowLook> &info) {
                           return info.param.dark ? "NarrowDark" : "WideLight";
                         });
INSTANTIATE_TEST_SUITE_P(Looks, KeysStayWithTheUser,
                         ::testing::Values(WindowLook{"keys-wide-light", QSize(1280, 800), false},
                                           WindowLook{"keys-narrow-dark", QSize(480, 800), true}),
                         [](const ::testing::TestParamInfo<WindowLook> &info) {
                           return info.param.dark ? "NarrowDark" : "WideLight";
                         });
