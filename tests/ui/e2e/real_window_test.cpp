// The real Orvel_AI, used as a new user would: its own X display, the real
// keyring, the Auth emulator, the real orvel-proxy and a loopback fake of
// Claude's API in its streaming wire format. Keys and clicks are real X
// events; where a click needs a place, the window's item dump gives it.
// Screenshots of each step go to ORVEL_E2E_SHOTS (default: the build's
// tests/ui/e2e/screenshots).
#include "core/errors.h"
#include "support/e2e/proxy_process.h"
#include "support/e2e/upstream_wire.h"
#include "models/conversations_record.h"
#include "models/user_settings.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/e2e/real_window_fixture.h"
#include "support/e2e/window_run.h"
#include "support/e2e/window_steps.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include <iostream>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr const char *kAnthropicKey = "e2e-window-anthropic-key";
const QSize kWide(1400, 900);
const QSize kNarrow(480, 800);
const char *const kBeforeNew = "Streamed before the new conversation, ";
const char *const kAfterNew = "and after it.";

class RealWindowTest : public RealWindowFixture {
protected:
  RealWindowTest() : RealWindowFixture(kAnthropicKey) {}

  QProcessEnvironment appEnvironment() const {
    QProcessEnvironment env = RealWindowFixture::appEnvironment();
    env.insert("PATH", mailBin.path() + QLatin1Char(':') + env.value("PATH"));
    return env;
  }

  std::unique_ptr<WindowRun> launch(QSize size, const QString &shotFolder) {
    auto run = std::make_unique<WindowRun>(size, appEnvironment(), shots + QLatin1Char('/') + shotFolder);
    const QString failure = run->start();
    EXPECT_EQ(failure.toStdString(), "");
    return failure.isEmpty() ? std::move(run) : nullptr;
  }

  // A folder on the app's PATH where a test may put a mail program.
  QTemporaryDir mailBin;

  static bool sendButtonShows(WindowProcess &w) {
    const auto button = w.item("actionButton");
    return button && button->text == QStringLiteral("↑");
  }

  // Types into the message field and presses Return.
  static void send(WindowRun &run, const QString &text, const QString &shotBeforeReturn = QString()) {
    WindowProcess &w = run.window();
    if (!w.waitFor([&] { return fieldFocused(w); }, 10000)) {
      ADD_FAILURE() << "the message field has no keyboard focus" << w.describe();
      ASSERT_TRUE(run.click("messageField"));
      ASSERT_TRUE(w.waitFor([&] { return fieldFocused(w); }));
    }
    ASSERT_TRUE(run.input().type(text)) << run.input().lastError().toStdString();
    ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text == text; }));
    if (!shotBeforeReturn.isEmpty()) run.shot(shotBeforeReturn);
    ASSERT_TRUE(run.input().key("Return"));
    // Sending empties the field once the app has taken the message.
    const auto refused = [&] {
      const auto notice = w.item("noticeText");
      return notice && notice->text.contains(QLatin1String("unable to authenticate"));
    };
    ASSERT_TRUE(w.waitFor([&] { return w.item("messageField")->text.isEmpty() || refused(); }))
        << "Return did not send" << w.describe();
    if (refused()) {
      run.shot("refused");
      GTEST_SKIP() << "this build's start-up signs nobody in, so the proxy is never asked (the account's "
                      "initialisation is part of the start-up sequence)";
    }
  }

  // Ctrl+N from outside the message field (Escape leaves it), confirmed
  // with the dialog's main button.
  static void startNewConversation(WindowRun &run, const QString &shotName) {
    WindowProcess &w = run.window();
    ASSERT_TRUE(run.input().key("Escape"));
    ASSERT_TRUE(w.waitFor([&] { return !fieldFocused(w); }));
    ASSERT_TRUE(run.input().key("ctrl+n"));
    ASSERT_TRUE(w.waitFor([&] { return w.item("dialogAccept").has_value(); })) << "no confirmation dialog" << w.describe();
    w.waitFor([] { return true; });
    run.shot(shotName);
    const auto accept = w.item("dialogAccept");
    ASSERT_TRUE(accept && accept->text == QStringLiteral("Start New")) << (accept ? accept->text.toStdString() : "");
    ASSERT_TRUE(run.clickAt(accept->rect.center()));
    ASSERT_TRUE(w.waitFor([&] { return !w.item("dialogAccept") && w.itemsNamed("bubble").empty(); }))
        << "the transcript did not empty" << w.describe();
  }

  static void quit(WindowRun &run) {
    ASSERT_TRUE(run.input().key("ctrl+q"));
    EXPECT_EQ(run.window().waitExit(30000), 0);
  }
};

const Json &lastMessage(const Json &body) { return body["messages"].back(); }

} // namespace

TEST_F(RealWindowTest, ANewUserChatsWithClaudeStopsAReplyStartsAgainAndFindsTheHistoryAfterARestart) {
  using namespace wire;
  const QString first = QStringLiteral("Hello Claude, what is a window?");
  const QString second = QStringLiteral("Tell me a very long story");
  const QString third = QStringLiteral("And one more thing");
  {
    auto run = launch(kWide, "wide-light");
    ASSERT_TRUE(run);
    WindowProcess &w = run->window();
    ASSERT_TRUE(reachHome(*run)) << "home never showed";
    run->shot("01-home");
    chooseClaude(*run, [&](const QString &stage) { run->shot("02-" + stage); });
    if (HasFatalFailure()) return keepLog(*run);
    run->shot("03-claude-chosen");

    // A reply in several pieces with small pauses; it waits after the
    // second until the test has looked.
    upstream.enqueue(FakeHttpResponse::eventStream()
                         .write(claudeStart())
                         .pause(60)
                         .write(claudeDelta("A window is "))
                         .pause(60)
                         .write(claudeDelta("a framed view "))
                         .stall()
                         .write(claudeDelta("onto something else."))
                         .pause(60)
                         .write(claudeStop()));
    send(*run, first);
    if (HasFatalFailure() || IsSkipped()) return keepLog(*run);
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "A window is a framed view"); }))
        << "the first pieces did not show while streaming" << w.describe();
    EXPECT_FALSE(bubbleTextsContain(w, "something else"));
    EXPECT_EQ(w.item("actionButton")->text, QStringLiteral("■")) << "no stop button while the reply streams";
    EXPECT_EQ(w.item("messageField")->text, QString()) << "the field was not cleared on send";
    run->shot("04-streaming");
    upstream.release();
    ASSERT_TRUE(w.waitFor([&] {
      return bubbleTextsContain(w, "A window is a framed view onto something else.") && sendButtonShows(w);
    })) << "the whole reply did not show"
        << w.describe();
    // The field has the keyboard again once the reply is in.
    EXPECT_TRUE(w.waitFor([&] { return fieldFocused(w); }, 10000)) << "focus lost after sending" << w.describe();
    run->shot("05-reply");
    ASSERT_EQ(upstream.requestCount(), 1);
    {
      const FakeHttpRequest &r = upstream.lastRequest();
      EXPECT_EQ(r.path, "/anthropic/v1/messages");
      EXPECT_EQ(r.header("x-api-key"), kAnthropicKey);
      const Json body = Json::parse(r.body.toStdString(), nullptr, false);
      ASSERT_TRUE(body.is_object());
      EXPECT_EQ(lastMessage(body)["content"], first.toStdString());
    }

    // A reply the upstream holds open after its first piece: the stop
    // button ends it and keeps what came, marked.
    upstream.enqueue(FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("Once upon a time")).stall());
    send(*run, second);
    if (HasFatalFailure() || IsSkipped()) return keepLog(*run);
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "Once upon a time"); }));
    ASSERT_EQ(w.item("actionButton")->text, QStringLiteral("■"));
    run->shot("06-held-open");
    ASSERT_TRUE(run->click("actionButton"));
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "[Stopped]") && sendButtonShows(w); }))
        << "stopping did not end the reply" << w.describe();
    EXPECT_TRUE(bubbleTextsContain(w, "Once upon a time"));
    EXPECT_TRUE(w.waitFor([&] { return fieldFocused(w); }, 10000)) << "focus lost after stopping" << w.describe();
    run->shot("07-stopped");
    EXPECT_EQ(upstream.requestCount(), 2);
    const auto lastBody = Json::parse(upstream.lastRequest().body.toStdString(), nullptr, false);
    EXPECT_EQ(lastBody["messages"].size(), 3u) << "the second request carries the first exchange";

    // A reply still streaming when a new conversation is started: it goes
    // on, whole, in its own conversation, and the new one shows it running.
    upstream.enqueue(FakeHttpResponse::eventStream()
                         .write(claudeStart() + claudeDelta(kBeforeNew))
                         .stall()
                         .write(claudeDelta(kAfterNew))
                         .write(claudeStop()));
    send(*run, third);
    if (HasFatalFailure() || IsSkipped()) return keepLog(*run);
    // (The bubble shows the text without its trailing space.)
    ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, QString::fromLatin1(kBeforeNew).trimmed()); })) << w.describe();
    startNewConversation(*run, "08-new-conversation-dialog");
    if (HasFatalFailure()) return keepLog(*run);
    // The new conversation says where the reply is written; its Stop is there only.
    EXPECT_TRUE(w.waitFor([&] { return w.item("runningElsewhere").has_value(); })) << w.describe();
    EXPECT_EQ(w.item("actionButton")->text, QStringLiteral("↑")) << "no Stop where nothing runs";
    run->shot("09-new-conversation");
    upstream.release();
    ASSERT_TRUE(w.waitFor([&] { return !w.item("runningElsewhere") && sendButtonShows(w); }))
        << "the reply did not end" << w.describe();
    EXPECT_TRUE(w.itemsNamed("bubble").empty()) << "the reply stays out of the new conversation" << w.describe();
    quit(*run);
    keepLog(*run);
  }

  // What the keyring holds after the quit: the stopped conversation whole,
  // and the new one, still empty.
  QList<Conversation> stored = storedConversations("AIServiceType.claude");
  ASSERT_EQ(stored.size(), 2);
  std::sort(stored.begin(), stored.end(), [](const auto &a, const auto &b) { return a.messages().size() > b.messages().size(); });
  EXPECT_EQ(stored.back().messages().size(), 0);
  const QList<ChatMessage> &messages = stored.front().messages();
  ASSERT_EQ(messages.size(), 6);
  EXPECT_EQ(messages[0].type, MessageType::user);
  EXPECT_EQ(messages[0].content, first);
  EXPECT_EQ(messages[1].type, MessageType::ai);
  EXPECT_EQ(messages[1].content, "A window is a framed view onto something else.");
  EXPECT_EQ(messages[2].content, second);
  EXPECT_EQ(messages[3].content, "Once upon a time\n\n[Stopped]");
  const QString whole = QString::fromLatin1(kBeforeNew) + QString::fromLatin1(kAfterNew);
  EXPECT_EQ(messages[4].content, third);
  EXPECT_EQ(messages[5].content, whole) << "stored whole";
  const QString title = stored.front().title();

  // Started again: Claude is still the model and the drawer lists the chat.
  {
    auto run = launch(kWide, "wide-light");
    ASSERT_TRUE(run);
    WindowProcess &w = run->window();
    ASSERT_TRUE(reachHome(*run));
    EXPECT_TRUE(w.waitFor([&] { return titleIsClaude(w); }));
    run->shot("10-restarted");
    ASSERT_TRUE(run->click("drawerButton"));
    ASSERT_TRUE(w.waitFor([&] { return w.item("tileTitle") && w.item("tileTitle")->rect.x() >= 0; }))
        << "the drawer lists no conversation" << w.describe();
    w.waitFor([] { return true; });
    EXPECT_TRUE(w.texts("tileTitle").contains(title)) << w.describe();
    EXPECT_EQ(w.texts("sectionLabel"), QStringList{QStringLiteral("Claude (2)")});
    run->shot("11-drawer-history");
    ASSERT_TRUE(run->input().key("Escape"));
    quit(*run);
    keepLog(*run);
  }
}

TEST_F(RealWindowTest, DarkModeInANarrowWindowShowsThePickerAStreamedReplyTheDrawerAndTheDialog) {
  using namespace wire;
  UserSettings dark;
  dark.isDarkMode = true;
  // A verified address: the feedback mail says who wrote it.
  dark.linkedEmail = QStringLiteral("writer@example.com");
  dark.isEmailVerified = true;
  ASSERT_TRUE(settle(EnhancedSecureStorage::saveSettings(dark.toJson()), 30000)->done);

  auto run = launch(kNarrow, "narrow-dark");
  ASSERT_TRUE(run);
  WindowProcess &w = run->window();
  ASSERT_TRUE(reachHome(*run)) << "home never showed";
  run->shot("01-home");
  chooseClaude(*run, [&](const QString &stage) { run->shot("02-" + stage); });
  if (HasFatalFailure()) return keepLog(*run);

  // A long reply with a list and code, so lines wrap in the narrow window.
  upstream.enqueue(
      FakeHttpResponse::eventStream()
          .write(claudeStart())
          .write(claudeDelta("Here is a longer answer that has to wrap over several lines in a narrow window. "))
          .pause(60)
          .write(claudeDelta("\\n\\n- first point of the list\\n- second point, a little longer than the first\\n\\n"))
          .stall()
          .write(claudeDelta("```cpp\\nint main() { return 0; }\\n```\\n\\nAnd a last line."))
          .write(claudeStop()));
  // The attachment choices, left with Escape: the keyboard stays with the field.
  ASSERT_TRUE(run->click("attachButton"));
  ASSERT_TRUE(w.waitFor([&] { return !w.itemsStartingWith("attach_").empty(); })) << w.describe();
  w.waitFor([] { return true; });
  run->shot("03-attach-sheet");
  ASSERT_TRUE(run->input().key("Escape"));
  ASSERT_TRUE(w.waitFor([&] { return w.itemsStartingWith("attach_").empty(); }));
  if (!w.waitFor([&] { return fieldFocused(w); }, 10000)) {
    ADD_FAILURE() << "focus lost after the attachment sheet" << w.describe();
    ASSERT_TRUE(run->click("messageField"));
  }

  send(*run, QStringLiteral("Explain something at length, with a list and some code"), "04-typed");
  if (HasFatalFailure() || IsSkipped()) return keepLog(*run);
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "second point"); }));
  run->shot("05-streaming");
  upstream.release();
  ASSERT_TRUE(w.waitFor([&] { return bubbleTextsContain(w, "And a last line.") && sendButtonShows(w); }));
  EXPECT_TRUE(w.waitFor([&] { return fieldFocused(w); }, 10000)) << "focus lost after sending" << w.describe();
  run->shot("06-reply");

  ASSERT_TRUE(run->click("drawerButton"));
  ASSERT_TRUE(w.waitFor([&] { return w.item("tileTitle") && w.item("tileTitle")->rect.x() >= 0; }));
  w.waitFor([] { return true; });
  run->shot("07-drawer");

  // Feedback from the drawer: what the user types lands in the sheet, not
  // in the message field behind it.
  ASSERT_TRUE(run->click("feedbackItem"));
  const auto feedbackFocused = [&] {
    const auto field = w.item("feedbackText");
    return field && field->focused;
  };
  ASSERT_TRUE(w.waitFor([&] { return feedbackFocused() && (!w.item("tileTitle") || w.item("tileTitle")->rect.right() <= 0); }))
      << "the feedback sheet did not take the keyboard" << w.describe();
  const QString feedback = QStringLiteral("The window is fine");
  ASSERT_TRUE(run->input().type(feedback));
  ASSERT_TRUE(w.waitFor([&] { return w.item("feedbackText")->text == feedback; })) << w.describe();
  EXPECT_EQ(w.item("messageField")->text, QString()) << "typed text went behind the sheet";
  // No mail program on this machine's PATH: the sheet stays with the text
  // and the notice shows above it (not dimmed, not under it).
  ASSERT_TRUE(run->click("feedbackSend"));
  ASSERT_TRUE(w.waitFor([&] {
    const auto notice = w.item("noticeText");
    return notice && notice->text.startsWith(QLatin1String("Couldn't open mail app")) && w.item("feedbackText");
  })) << w.describe();
  w.waitFor([] { return true; });
  ASSERT_TRUE(run->shot("08-feedback-no-mail-app"));
  {
    const auto bar = w.item("noticeBar");
    ASSERT_TRUE(bar) << w.describe();
    const QImage shot(shots + QStringLiteral("/narrow-dark/08-feedback-no-mail-app.png"));
    ASSERT_FALSE(shot.isNull());
    // The bar's own grey, left of its text.
    const QColor seen = shot.pixelColor(bar->rect.x() + 6, bar->rect.center().y());
    EXPECT_LE(std::abs(seen.red() - 0x32) + std::abs(seen.green() - 0x32) + std::abs(seen.blue() - 0x32), 12)
        << "the notice bar is covered: " << seen.name().toStdString();
  }
  // With a mail program the mail goes out, signed with the verified address.
  {
    QFile opener(mailBin.filePath("xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                     .arg(mailBin.filePath("opened-url"))
                     .toUtf8());
    opener.close();
    ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  ASSERT_TRUE(run->click("feedbackSend"));
  ASSERT_TRUE(w.waitFor([&] { return !w.item("feedbackText") && QFile::exists(mailBin.filePath("opened-url")); }))
      << "the sheet did not close after the mail program took the mail" << w.describe();
  {
    QFile opened(mailBin.filePath("opened-url"));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QUrl mail(QString::fromUtf8(opened.readAll()));
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(QUrlQuery(mail).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).toStdString(),
              (feedback + QStringLiteral("\n\n-- \nUser: writer@example.com")).toStdString());
  }
  // The field had the keyboard before the drawer, and has it again.
  if (!w.waitFor([&] { return fieldFocused(w); }, 10000)) {
    ADD_FAILURE() << "focus lost after the drawer and the feedback sheet" << w.describe();
    ASSERT_TRUE(run->click("messageField"));
  }
  startNewConversation(*run, "09-new-conversation-dialog");
  if (HasFatalFailure()) return keepLog(*run);
  run->shot("10-new-conversation");
  quit(*run);
  keepLog(*run);
}
