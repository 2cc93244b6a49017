// A long reply in the real window: while it has begun with no text its
// bubble shows that it is being written; a 100 KiB reply streamed from
// Claude's wire through the proxy then shows every one of its characters
// in the transcript's text views; the drawer shows its signs. Light in a
// wide window, dark in a narrow one, with a screenshot of each state.
#include "models/user_settings.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/async_helpers.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/upstream_wire.h"
#include "support/e2e/window_run.h"
#include "support/e2e/window_steps.h"
#include "support/long_reply.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr const char *kAnthropicKey = "e2e-long-reply-anthropic-key";

struct Look {
  const char *folder;
  QSize size;
  bool dark;
};

// One text delta of Claude's stream, its text escaped as JSON.
QByteArray claudeTextDelta(const QString &text) {
  const QJsonObject event{
      {"type", "content_block_delta"}, {"index", 0}, {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}};
  return "event: content_block_delta\ndata: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// What the transcript's text and code views hold, in dump order.
QString shownBlocks(WindowProcess &w) {
  QString shown;
  for (const ShownItem &item : w.items())
    if (item.name == QLatin1String("blockText") || item.name == QLatin1String("blockCode"))
      shown += QString(item.text).replace(QLatin1String("\\n"), QLatin1String(" ")) + QLatin1Char(' ');
  return shown;
}

class LongReplyTest : public RealWindowFixture, public ::testing::WithParamInterface<Look> {
protected:
  LongReplyTest() : RealWindowFixture(kAnthropicKey) {}
};

} // namespace

TEST_P(LongReplyTest, EveryCharacterOfALongReplyShows) {
  const Look look = GetParam();
  if (look.dark) {
    UserSettings dark;
    dark.isDarkMode = true;
    ASSERT_TRUE(settle(EnhancedSecureStorage::saveSettings(dark.toJson()), 30000)->done);
  }
  WindowRun run(look.size, appEnvironment(), shots + QLatin1Char('/') + look.folder);
  ASSERT_EQ(run.start().toStdString(), "");
  WindowProcess &w = run.window();
  ASSERT_TRUE(reachHome(run)) << "home never showed";
  chooseClaude(run);
  if (HasFatalFailure()) return keepLog(run);

  // Held after its start: the bubble is there before any text.
  const LongReply reply = longReply(100 * 1024, 11);
  QByteArray deltas;
  // Pieces of an odd size, as a stream cuts them: inside marks and words,
  // never inside a surrogate pair (a delta's JSON holds whole characters).
  for (qsizetype at = 0; at < reply.markdown.size();) {
    qsizetype size = std::min<qsizetype>(733, reply.markdown.size() - at);
    if (reply.markdown[at + size - 1].isHighSurrogate()) ++size;
    deltas += claudeTextDelta(reply.markdown.mid(at, size));
    at += size;
  }
  upstream.enqueue(FakeHttpResponse::eventStream().write(wire::claudeStart()).stall().write(deltas + wire::claudeStop()));
  ASSERT_TRUE(run.click("messageField"));
  ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); }));
  ASSERT_TRUE(run.input().type(QStringLiteral("Write at length")));
  ASSERT_TRUE(run.input().key("Return"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("typingIndicator").has_value(); }))
      << "the reply's bubble does not show it is being written" << w.describe();
  EXPECT_EQ(actionText(w), QStringLiteral("■"));

  // Once the request is there and held: a release before it would release nothing.
  ASSERT_TRUE(waitUntil([&] { return upstream.stalledCount() == 1; }, 20000)) << "the request never reached Claude's wire";
  run.shot("01-reply-begins");
  upstream.release();
  ASSERT_TRUE(w.waitFor([&] { return actionText(w) == QStringLiteral("↑"); }, 120000))
      << "the reply never finished" << w.describe().substr(0, 4000);
  EXPECT_FALSE(w.item("typingIndicator").has_value());
  // A dump made after the finished reply took its row.
  w.waitFor([] { return true; });
  // The question's bubble may be out of the list's reach, or on either side
  // of the reply in the dump.
  const QString question = QStringLiteral("Write at length");
  QString shown = oneSpaced(shownBlocks(w));
  if (shown.startsWith(question + QLatin1Char(' '))) shown.remove(0, question.size() + 1);
  if (shown.endsWith(QLatin1Char(' ') + question)) shown.chop(question.size() + 1);
  const QString want = oneSpaced(reply.shown);
  if (shown != want) {
    qsizetype at = 0;
    while (at < shown.size() && at < want.size() && shown[at] == want[at]) ++at;
    ADD_FAILURE() << "the window shows\n  " << shown.mid(std::max<qsizetype>(0, at - 40), 80).toStdString()
                  << "\nwhere the reply says\n  " << want.mid(std::max<qsizetype>(0, at - 40), 80).toStdString();
  }
  run.shot("02-long-reply-end");

  ASSERT_TRUE(run.click("drawerButton"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("tileTitle") && w.item("tileTitle")->rect.x() >= 0; })) << w.describe();
  settledRect(w, "settingsItem");
  run.shot("03-drawer-signs");
  keepLog(run);
}

INSTANTIATE_TEST_SUITE_P(Looks, LongReplyTest,
                         ::testing::Values(Look{"long-reply-wide-light", QSize(1100, 800), false},
                                           Look{"long-reply-narrow-dark", QSize(480, 800), true}),
                         [](const auto &info) { return info.index == 0 ? std::string("WideLight") : std::string("NarrowDark"); });
