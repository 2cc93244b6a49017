// What the real window shows of a reply stays true, as a new user meets it:
// the attachment sheet whole on its first opening; a text reply whose words
// sound like a picture stopped by Stop, on the wire too, its emoji in
// colour; conversations titled from what was said as soon as they have a
// reply, and their times kept across a restart; Stop only where the reply is
// written, the other conversation saying where; a quit before any text
// stored as a stop. Light in a wide window, dark in a narrow one.
#include "models/conversations_record.h"
#include "support/async_helpers.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/upstream_wire.h"
#include "support/e2e/window_run.h"
#include "support/e2e/window_steps.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr const char *kAnthropicKey = "e2e-truth-anthropic-key";

class ReplyTruthTest : public RealWindowFixture, public ::testing::WithParamInterface<WindowLook> {
protected:
  ReplyTruthTest() : RealWindowFixture(kAnthropicKey) {}

  std::unique_ptr<WindowRun> launch() { return startWindow(GetParam(), appEnvironment(), shots); }

  // The field takes a click when the keys are not there by themselves.
  static void send(WindowRun &run, const QString &text) {
    WindowProcess &w = run.window();
    if (!w.waitFor([&] { return fieldFocused(w); }, 10000)) ASSERT_TRUE(run.click("messageField"));
    typeAndSend(run, text);
  }

  static void startNewConversation(WindowRun &run) {
    WindowProcess &w = run.window();
    // The keys are back in the message field once a sheet has closed, and
    // the shortcut works from there.
    ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); })) << w.describe();
    ASSERT_TRUE(run.input().key("ctrl+n"));
    ASSERT_TRUE(w.waitFor([&] { return w.item("dialogAccept").has_value(); })) << "no confirmation dialog" << w.describe();
    w.waitFor([] { return true; });
    ASSERT_TRUE(run.clickAt(w.item("dialogAccept")->rect.center()));
    ASSERT_TRUE(w.waitFor([&] { return !w.item("dialogAccept") && w.itemsNamed("bubble").empty(); }))
        << "the transcript did not empty" << w.describe();
  }

  // The drawer's tile titles, once it has slid in.
  static QStringList openDrawer(WindowRun &run) {
    WindowProcess &w = run.window();
    EXPECT_TRUE(run.click("drawerButton"));
    EXPECT_TRUE(w.waitFor([&] { return w.item("tileTitle") && w.item("tileTitle")->rect.x() >= 0; }))
        << "the drawer lists no conversation" << w.describe();
    w.waitFor([] { return true; });
    return w.texts("tileTitle");
  }

  // A click beside the drawer closes it.
  static void closeDrawer(WindowRun &run) {
    WindowProcess &w = run.window();
    ASSERT_TRUE(run.clickAt(QPoint(run.size().width() - 8, run.size().height() / 2)));
    ASSERT_TRUE(w.waitFor([&] { return !w.item("tileTitle") || w.item("tileTitle")->rect.right() <= 0; }))
        << "the drawer stayed open" << w.describe();
  }

  static void quit(WindowRun &run) {
    ASSERT_TRUE(run.input().key("ctrl+q"));
    EXPECT_EQ(run.window().waitExit(30000), 0);
  }

  const Conversation *byTitle(const QList<Conversation> &list, const QString &title) {
    for (const Conversation &c : list)
      if (c.title() == title) return &c;
    ADD_FAILURE() << "no conversation titled " << title.toStdString();
    return nullptr;
  }
};

} // namespace

TEST_P(ReplyTruthTest, StopTitlesAndWhereTheReplyIsWritten) {
  using namespace wire;
  storeLook(GetParam());
  if (HasFatalFailure()) return;
  const QString planets = QStringLiteral("The motion of planets");
  const QString story = QStringLiteral("A very long story");
  {
    auto run = launch();
    ASSERT_TRUE(run);
    WindowProcess &w = run->window();
    ASSERT_TRUE(reachHome(*run)) << "home never showed";
    chooseClaude(*run);
    if (HasFatalFailure()) return keepLog(*run);

    // The attachment sheet, opened for the first time since the launch,
    // shows all of its entries inside the window.
    ASSERT_TRUE(run->click("attachButton"));
    ASSERT_TRUE(w.waitFor([&] { return w.item("attach_file").has_value(); })) << w.describe();
    const std::optional<QRect> file = settledRect(w, "attach_file");
    ASSERT_TRUE(file);
    run->shot("01-attach-sheet-first-opening");
    EXPECT_LE(file->bottom(), run->size().height()) << "\"Attach File\" is cut off: " << w.describe();
    EXPECT_GE(file->top(), 0);
    ASSERT_TRUE(run->input().key("Escape"));
    ASSERT_TRUE(w.waitFor([&] { return w.itemsStartingWith("attach_").empty(); }));
    // The pointer off the attach button, whose tooltip would cover the reply.
    ASSERT_TRUE(run->input().move(run->windowId(), QPoint(run->size().width() / 2, run->size().height() / 4)));

    // A text reply whose words sound like a picture: Stop ends it, on the
    // wire too, and keeps what came (its emoji in colour, each one picture:
    // a heart and a keycap with their selectors, a family, a flag; the
    // digits in the text font), marked.
    upstream.enqueue(
        FakeHttpResponse::eventStream()
            .write(claudeStart() +
                   claudeDelta("Planets move in ellipses ❤️ 🐱 😊 🐶 🐦 👨‍👩‍👧 🇫🇷 1️⃣ 123"))
            .stall()
            .write(claudeDelta(" and this never shows.") + claudeStop()));
    send(*run, QStringLiteral("Explain the motion of planets"));
    if (HasFatalFailure()) return keepLog(*run);
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "Planets move in ellipses"); })) << w.describe();
    EXPECT_EQ(actionText(w), QStringLiteral("■"));
    ASSERT_EQ(upstream.openConnectionCount(), 1);
    run->shot("02-streaming-emoji");
    ASSERT_TRUE(run->click("actionButton"));
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "[Stopped]") && actionText(w) == QStringLiteral("↑"); }))
        << "Stop did not end the reply" << w.describe();
    EXPECT_TRUE(waitUntil([&] { return upstream.openConnectionCount() == 0; }, 20000)) << "the request stayed open";
    EXPECT_FALSE(bubbleTextsContain(w, "never shows"));
    run->shot("03-stopped");
    // Titled from what was said, at once.
    const QStringList titles = openDrawer(*run);
    EXPECT_TRUE(titles.contains(planets)) << titles.join(" | ").toStdString();
    EXPECT_FALSE(titles.contains(QStringLiteral("Claude Chat")));
    run->shot("04-drawer-titled");
    closeDrawer(*run);

    // A reply held before its first text, in a new conversation; the first
    // conversation shows no Stop, says where the reply is written, and
    // leads there.
    startNewConversation(*run);
    if (HasFatalFailure()) return keepLog(*run);
    upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart()).stall().write(claudeDelta("Late.") + claudeStop()));
    send(*run, QStringLiteral("Tell me a very long story"));
    if (HasFatalFailure()) return keepLog(*run);
    ASSERT_TRUE(w.waitFor([&] { return actionText(w) == QStringLiteral("■"); })) << w.describe();
    ASSERT_TRUE(upstream.waitForRequests(2, 20000));
    openDrawer(*run);
    std::optional<ShownItem> planetsTile;
    for (const ShownItem &t : w.itemsNamed("tileTitle"))
      if (t.text == planets) planetsTile = t;
    ASSERT_TRUE(planetsTile) << w.describe();
    ASSERT_TRUE(run->clickAt(planetsTile->rect.center()));
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "Planets move") && w.item("runningElsewhere"); }))
        << "the other conversation does not say where the reply is written" << w.describe();
    w.waitFor([] { return true; });
    EXPECT_NE(actionText(w), QStringLiteral("■")) << "Stop shows in a conversation that runs nothing";
    EXPECT_EQ(w.item("runningElsewhereText")->text, QStringLiteral("A reply is being written in “%1”.").arg(story));
    run->shot("05-running-elsewhere");
    ASSERT_TRUE(run->click("goToRunningReply"));
    ASSERT_TRUE(w.waitFor([&] { return actionText(w) == QStringLiteral("■") && !w.item("runningElsewhere"); }))
        << "Go there did not open the running conversation" << w.describe();
    run->shot("06-back-where-it-runs");
    // Quit before any text came: stored as a stop, not as a failure.
    quit(*run);
    keepLog(*run);
  }

  QList<Conversation> stored = storedConversations("AIServiceType.claude");
  ASSERT_EQ(stored.size(), 2);
  const Conversation *first = byTitle(stored, planets);
  const Conversation *second = byTitle(stored, story);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(
      first->messages().back().content,
      QStringLiteral("Planets move in ellipses ❤️ 🐱 😊 🐶 🐦 👨‍👩‍👧 🇫🇷 1️⃣ 123\n\n[Stopped]"));
  EXPECT_EQ(second->messages().back().content, QStringLiteral("[Generation stopped]"));
  const DateTime firstTime = first->lastModified();
  const DateTime secondTime = second->lastModified();

  // Started again: the titles are there, and nothing moved in time.
  {
    auto run = launch();
    ASSERT_TRUE(run);
    ASSERT_TRUE(reachHome(*run));
    const QStringList titles = openDrawer(*run);
    EXPECT_EQ(titles, (QStringList{story, planets})) << "newest first, as before the restart";
    run->shot("07-restarted-drawer");
    closeDrawer(*run);
    quit(*run);
    keepLog(*run);
  }
  stored = storedConversations("AIServiceType.claude");
  first = byTitle(stored, planets);
  second = byTitle(stored, story);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->lastModified(), firstTime) << "a restart changes no time";
  EXPECT_EQ(second->lastModified(), secondTime);
}

INSTANTIATE_TEST_SUITE_P(Looks, ReplyTruthTest,
                         ::testing::Values(WindowLook{"truth-wide-light", QSize(1400, 900), false},
                                           WindowLook{"truth-narrow-dark", QSize(480, 800), true}),
                         [](const ::testing::TestParamInfo<WindowLook> &info) {
                           return info.param.dark ? "NarrowDark" : "WideLight";
                         });
