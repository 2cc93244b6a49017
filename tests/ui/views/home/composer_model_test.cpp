// The composer's state and send, the keys, and the notice bar's queue.
#include "core/virtual_timers.h"
#include "views/home/composer_keys.h"
#include "views/home/composer_model.h"
#include "views/home/feedback_sheet_model.h"
#include "views/home/notice_bar_model.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Stands in for the chat the composer reads. Each getter returns a public field the test sets, and
// each action records or counts its call so the test can check what the composer asked for.
// notify() emits stateChanged; the tests call it after changing the conversation id or service,
// since that is when a pending attachment is dropped.
class FakeChat : public ChatSource {
public:
  std::optional<QString> currentConversationId() const override { return conversationId; }
  QList<ChatMessage> currentMessages() const override { return {}; }
  std::optional<AIService> currentService() const override {
    if (!modelSelected) return std::nullopt;
    // serviceIndex picks from the full service list, so it must stay below that list's size;
    // switching it from 0 to 1 gives the composer a different current service.
    return AIService::getAllServices()[serviceIndex];
  }
  bool isLoading() const override { return loading; }
  bool isGeneratingMedia() const override { return media; }
  QString streamedResponse() const override { return {}; }
  double fontSize() const override { return 16; }
  // The text and whether an attachment came are recorded before the throw, so even a failing send
  // shows what the composer passed.
  QCoro::Task<SendOutcome> sendMessage(QString text, std::optional<MessageAttachment> attachment) override {
    sent.append(text);
    sentAttachment = attachment.has_value();
    if (throwError) throw std::runtime_error("boom");
    co_return outcome;
  }
  bool isRunningElsewhere() const override { return elsewhere; }
  QString runningConversationTitle() const override { return elsewhere ? runningTitle : QString(); }
  void stopGenerating() override { ++stops; }
  void stopMediaGeneration() override { ++mediaStops; }
  void openRunningConversation() override { ++openedRunning; }
  void notify() { emit stateChanged(); }

  std::optional<QString> conversationId = QStringLiteral("c1");
  bool modelSelected = true;
  int serviceIndex = 0;
  bool loading = false;
  bool media = false;
  bool throwError = false;
  // By default a send is accepted with no error text; a test sets {false, message} to get a
  // refusal.
  SendOutcome outcome{true, {}};
  QStringList sent;
  bool sentAttachment = false;
  int stops = 0;
  int mediaStops = 0;
  bool elsewhere = false;
  QString runningTitle;
  int openedRunning = 0;
};

class ComposerTest : public ::testing::Test {
protected:
  // Timers is given the fixture's virtual timers before each test and null after, because those
  // timers are destroyed with the fixture.
  void SetUp() override { Timers::install(&timers); }
  void TearDown() override { Timers::install(nullptr); }
  // Runs every pending virtual timer, so work the composer queued on them finishes before the test
  // checks its results.
  void settle() { timers.flush(); }

  // Members are built in declaration order, so timers come before notices and both chat and
  // notices come before the composer that holds references to them.
  VirtualTimers timers;
  FakeChat chat;
  NoticeBarModel notices{timers};
  ComposerModel composer{chat, notices};
};

MessageAttachment sampleAttachment() {
  MessageAttachment a;
  a.fileName = QStringLiteral("notes.txt");
  return a;
}

TEST_F(ComposerTest, HintAndButtonsFollowTheState) {
  struct Case {
    bool model, loading, media, attachment;
    QString text;
    const char *hint;
    bool canSend, stop;
  } cases[] = {
      {true, false, false, false, "", "Type your message...", false, false},
      {true, false, false, false, "   ", "Type your message...", true, false}, // spaces count
      {true, false, false, true, "", "Add a message, or tap send...", true, false},
      {false, false, false, false, "hi", "Please select an AI model...", false, false},
      {true, true, false, false, "hi", "AI is responding...", false, true},
      {false, true, false, false, "hi", "AI is responding...", false, true},
      {true, false, true, false, "hi", "Type your message...", true, true},
  };
  // Each row changes the chat, notifies, then sets the attachment and text. The rows show several
  // rules: text of only spaces still enables send, an attachment alone enables send with its own
  // hint, and loading takes over the hint even with no model. Media generation shows stop yet
  // still allows a send.
  for (const Case &c : cases) {
    chat.modelSelected = c.model;
    chat.loading = c.loading;
    chat.media = c.media;
    chat.notify();
    composer.setPendingAttachment(c.attachment ? std::optional(sampleAttachment()) : std::nullopt);
    composer.setText(c.text);
    EXPECT_EQ(composer.hint(), QString::fromUtf8(c.hint)) << c.hint;
    EXPECT_EQ(composer.canSend(), c.canSend) << c.hint << c.text.toStdString();
    EXPECT_EQ(composer.showStop(), c.stop) << c.hint;
  }
}

// The chat receives "hello" with the spaces trimmed. After a refusal the field keeps the untrimmed
// text and the attachment, and the error shows as a failure notice without its "Exception: "
// prefix. Only an accepted send clears both.
TEST_F(ComposerTest, KeepsTextAndAttachmentUntilTheSendIsAccepted) {
  composer.setText(QStringLiteral("  hello  "));
  composer.setPendingAttachment(sampleAttachment());
  chat.outcome = {false, QStringLiteral("Exception: Daily limit reached")};
  composer.send();
  settle();
  EXPECT_EQ(chat.sent, QStringList{QStringLiteral("hello")});
  EXPECT_EQ(composer.text(), QStringLiteral("  hello  "));
  EXPECT_TRUE(composer.hasAttachment());
  EXPECT_TRUE(notices.visible());
  EXPECT_EQ(notices.text(), QStringLiteral("Daily limit reached"));
  EXPECT_EQ(notices.kind(), NoticeBarModel::Kind::failure);

  chat.outcome = {true, {}};
  composer.send();
  settle();
  EXPECT_EQ(composer.text(), QString());
  EXPECT_FALSE(composer.hasAttachment());
  EXPECT_TRUE(chat.sentAttachment);
}

// A throw from sendMessage leaves the text in place, shows a notice and brings sending() back to
// false, so the composer is not left stuck mid-send.
TEST_F(ComposerTest, AThrownSendErrorIsShownAndNothingIsLost) {
  composer.setText(QStringLiteral("hello"));
  chat.throwError = true;
  composer.send();
  settle();
  EXPECT_EQ(composer.text(), QStringLiteral("hello"));
  EXPECT_TRUE(notices.visible());
  EXPECT_FALSE(composer.sending());
}

// Three sends are refused: spaces only, a loading chat, and no model. canSend() is true for spaces
// in the table above, yet send() still sends nothing. The text stays "hi" because no send went
// out.
TEST_F(ComposerTest, SendsNothingForSpacesOrWhileBusy) {
  composer.setText(QStringLiteral("   "));
  composer.send();
  chat.loading = true;
  composer.setText(QStringLiteral("hi"));
  composer.send();
  chat.loading = false;
  chat.modelSelected = false;
  composer.send();
  settle();
  EXPECT_TRUE(chat.sent.isEmpty());
  EXPECT_EQ(composer.text(), QStringLiteral("hi"));
}

// In the second stop() both loading and media are true, and only mediaStops rises, so media
// generation is stopped first.
TEST_F(ComposerTest, StopChoosesMediaOrTextAndAttachmentsFollowTheConversation) {
  chat.loading = true;
  composer.stop();
  chat.media = true;
  composer.stop();
  EXPECT_EQ(chat.stops, 1);
  EXPECT_EQ(chat.mediaStops, 1);

  chat.loading = chat.media = false;
  composer.setPendingAttachment(sampleAttachment());
  // When nothing about the conversation changed, a state notice keeps the attachment. A new
  // conversation id drops it, and so does a new service.
  chat.notify(); // nothing changed
  EXPECT_TRUE(composer.hasAttachment());
  chat.conversationId = QStringLiteral("c2");
  chat.notify();
  EXPECT_FALSE(composer.hasAttachment());
  composer.setPendingAttachment(sampleAttachment());
  chat.serviceIndex = 1;
  chat.notify();
  EXPECT_FALSE(composer.hasAttachment());
}

// Once the reply runs in another conversation, stop is hidden and stop() stops nothing. The
// composer is still busy and only points to the running reply; the media flag does not bring stop
// back. Stop returns only when elsewhere clears.
TEST_F(ComposerTest, AReplyWrittenElsewhereShowsNoStopButWhereItIsAndTheWayThere) {
  chat.loading = true;
  chat.elsewhere = true;
  chat.runningTitle = QStringLiteral("Bread at home");
  chat.notify();
  EXPECT_FALSE(composer.showStop()) << "Stop belongs to the conversation it stops";
  EXPECT_TRUE(composer.runningElsewhere());
  EXPECT_EQ(composer.runningElsewhereText(), QStringLiteral("A reply is being written in “Bread at home”."));
  EXPECT_TRUE(composer.busy()) << "one send at a time";
  EXPECT_EQ(composer.hint(), QStringLiteral("Type your message...")) << "the reply is not written here";
  composer.stop();
  EXPECT_EQ(chat.stops + chat.mediaStops, 0) << "nothing out of sight is stopped";
  composer.goToRunningReply();
  EXPECT_EQ(chat.openedRunning, 1);
  chat.media = true;
  chat.notify();
  EXPECT_FALSE(composer.showStop());
  chat.elsewhere = false;
  chat.notify();
  EXPECT_TRUE(composer.showStop());
  EXPECT_FALSE(composer.runningElsewhere());
  EXPECT_EQ(composer.runningElsewhereText(), QString());
}

// In the field, Return alone or with Ctrl sends, while Shift+Return and keypad Enter are ignored.
// Ctrl+N or Meta+N starts a conversation, and Tab or Shift+Tab moves focus, but Ctrl+Tab is
// ignored. On the screen, Return sends only with Ctrl or Meta, and Ctrl with keypad Enter is
// ignored.
TEST(ComposerKeys, MapKeysToActions) {
  using K = ComposerKeys;
  // The modifier flags are kept as int so they can be combined, as in ctrl | pad, and passed
  // directly.
  const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, pad = Qt::KeypadModifier, meta = Qt::MetaModifier;
  EXPECT_EQ(K::fieldAction(Qt::Key_Return, 0), K::Send);
  EXPECT_EQ(K::fieldAction(Qt::Key_Return, shift), K::Ignore);
  EXPECT_EQ(K::fieldAction(Qt::Key_Enter, pad), K::Ignore);
  EXPECT_EQ(K::fieldAction(Qt::Key_Return, ctrl), K::Send);
  // The window's shortcuts work from the field; Tab leaves it instead of
  // typing a tab character.
  EXPECT_EQ(K::fieldAction(Qt::Key_N, ctrl), K::NewConversation);
  EXPECT_EQ(K::fieldAction(Qt::Key_N, meta), K::NewConversation);
  EXPECT_EQ(K::fieldAction(Qt::Key_N, 0), K::Ignore);
  EXPECT_EQ(K::fieldAction(Qt::Key_Tab, 0), K::FocusNext);
  EXPECT_EQ(K::fieldAction(Qt::Key_Backtab, shift), K::FocusPrevious);
  EXPECT_EQ(K::fieldAction(Qt::Key_Tab, shift), K::FocusPrevious);
  EXPECT_EQ(K::fieldAction(Qt::Key_Tab, ctrl), K::Ignore);
  EXPECT_EQ(K::fieldAction(Qt::Key_Escape, 0), K::ReleaseFocus);
  EXPECT_EQ(K::screenAction(Qt::Key_Return, ctrl), K::Send);
  EXPECT_EQ(K::screenAction(Qt::Key_Return, meta), K::Send);
  EXPECT_EQ(K::screenAction(Qt::Key_Enter, ctrl | pad), K::Ignore);
  EXPECT_EQ(K::screenAction(Qt::Key_Return, 0), K::Ignore);
  EXPECT_EQ(K::screenAction(Qt::Key_N, ctrl), K::NewConversation);
  EXPECT_EQ(K::screenAction(Qt::Key_N, 0), K::Ignore);
  EXPECT_EQ(K::screenAction(Qt::Key_Escape, 0), K::ReleaseFocus);
}

// A second notice waits in the queue while the first is shown. The first stays for its full 8000
// ms: it is still up at 7999 ms and replaced at 8000 ms. The second then shows for its own 2 s,
// after which the bar hides.
TEST(NoticeBar, ShowsNoticesInTurnForTheirDurations) {
  VirtualTimers timers;
  NoticeBarModel notices(timers);
  int actions = 0;
  // The fields are text, kind, duration, action label and the callback the action runs.
  notices.show({QStringLiteral("first"), NoticeBarModel::Kind::warning, std::chrono::seconds(8), QStringLiteral("How?"),
                [&] { ++actions; }});
  notices.show(QStringLiteral("second"), NoticeBarModel::Kind::success, std::chrono::seconds(2));
  EXPECT_EQ(notices.text(), QStringLiteral("first"));
  EXPECT_EQ(notices.kind(), NoticeBarModel::Kind::warning);
  EXPECT_EQ(notices.queued(), 1);
  timers.advance(std::chrono::milliseconds(7999));
  EXPECT_EQ(notices.text(), QStringLiteral("first"));
  timers.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(notices.text(), QStringLiteral("second"));
  EXPECT_EQ(notices.kind(), NoticeBarModel::Kind::success);
  timers.advance(std::chrono::seconds(2));
  EXPECT_FALSE(notices.visible());

  notices.show({QStringLiteral("act"), NoticeBarModel::Kind::warning, std::chrono::seconds(8), QStringLiteral("How?"),
                [&] { ++actions; }});
  // Triggering the action runs the callback once and hides the notice. It also leaves no timer
  // pending, so no late expiry can act on a closed notice.
  notices.triggerAction();
  EXPECT_EQ(actions, 1);
  EXPECT_FALSE(notices.visible());
  EXPECT_EQ(timers.pendingTimers(), 0u);
}

// Text of only spaces and newlines is refused before the opener is called. An opener that throws
// makes send() return false and leaves a notice naming the help address.
TEST(FeedbackSheet, OpensTheMailOrKeepsTheSheetWithANotice) {
  VirtualTimers timers;
  NoticeBarModel notices(timers);
  QList<QUrl> opened;
  bool opens = true;
  FeedbackSheetModel sheet(
      QStringLiteral("help@orvel.invalid"),
      [&](const QUrl &url) {
        opened.append(url);
        if (!opens) throw std::runtime_error("no handler");
        return true;
      },
      notices);
  // The user's address is appended to the mail body. The expected URL below holds the text, a
  // blank line, the "-- " signature line, then "User: " and the address, all percent-encoded.
  sheet.setUser(QStringLiteral("me@x.invalid"), true);
  EXPECT_FALSE(sheet.canSend(QStringLiteral("  \n ")));
  EXPECT_FALSE(sheet.send(QStringLiteral("   ")));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(sheet.send(QStringLiteral("Nice & fast")));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].toEncoded().endsWith("body=Nice%20%26%20fast%0A%0A--%20%0AUser%3A%20me%40x.invalid"));
  EXPECT_FALSE(notices.visible());
  opens = false;
  EXPECT_FALSE(sheet.send(QStringLiteral("again")));
  EXPECT_EQ(notices.text(), QStringLiteral("Couldn't open mail app — email help@orvel.invalid directly."));
}

} // namespace
} // namespace orvel
