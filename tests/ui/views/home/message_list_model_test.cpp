// The transcript model: diffs instead of resets, newest first, the streamed
// text in the newest AI bubble at most every 16 ms, blocks, media dispatch.
#include "core/virtual_timers.h"
#include "views/home/message_blocks.h"
#include "views/home/message_list_model.h"
#include "views/home/spoken_message.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace orvel {
namespace {

ChatMessage msg(MessageType type, const QString &content, qint64 ms) {
  ChatMessage m;
  m.type = type;
  m.content = content;
  m.timestamp = DateTime::fromMillisSinceEpoch(ms);
  return m;
}

class MessageListTest : public ::testing::Test {
protected:
  void SetUp() override { Timers::install(&timers); }
  void TearDown() override { Timers::install(nullptr); }
  QList<MessageBlock> blocksOfRow(int row) { return model.blocksAt(row)->blocks(); }

  VirtualTimers timers;
  MessageListModel model{timers};
  const std::optional<QString> id = QStringLiteral("conv");
};

TEST_F(MessageListTest, AppendsAndChangesByRowsNotResets) {
  QList<ChatMessage> messages = {msg(MessageType::user, "hi", 1000), msg(MessageType::ai, "hello", 2000)};
  model.setConversation(id, messages);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_FALSE(model.index(0).data(MessageListModel::IsUserRole).toBool()); // newest first
  EXPECT_EQ(model.index(0).data(MessageListModel::KeyRole).toString(), QStringLiteral("conv_2000"));

  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  messages.append(msg(MessageType::user, "more", 3000));
  messages.append(msg(MessageType::ai, "", 3000)); // same millisecond
  model.setConversation(id, messages);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 0);
  EXPECT_EQ(inserted[0][2].toInt(), 1);
  EXPECT_NE(model.index(0).data(MessageListModel::KeyRole), model.index(1).data(MessageListModel::KeyRole));

  messages.last().content = QStringLiteral("final answer");
  model.setConversation(id, messages);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  messages.removeLast();
  model.setConversation(id, messages);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(model.rowCount(), 3);

  model.setConversation(QStringLiteral("other"), {});
  EXPECT_EQ(resets.count(), 1);
  model.setConversation(std::nullopt, {});
  EXPECT_EQ(model.listKey(), QStringLiteral("empty"));
}

// A reply that has begun waits for its text, and says so, until the first
// text comes; a reply that ended with none waits no longer, nor does an
// older empty reply or a question.
TEST_F(MessageListTest, AReplyAwaitsTextOnlyWhileItHasBegunWithoutAny) {
  const QList<ChatMessage> messages = {msg(MessageType::ai, "", 1000), msg(MessageType::user, "q", 2000),
                                       msg(MessageType::ai, "", 3000)};
  model.setConversation(id, messages);
  MessageBlocksModel *newest = model.blocksAt(0);
  EXPECT_FALSE(newest->awaitingText());
  QSignalSpy awaiting(newest, &MessageBlocksModel::awaitingTextChanged);
  model.setStreaming(true, QString());
  EXPECT_TRUE(newest->awaitingText());
  EXPECT_FALSE(model.blocksAt(1)->awaitingText());
  EXPECT_FALSE(model.blocksAt(2)->awaitingText());
  // Blank lines are no text yet.
  timers.advance(std::chrono::milliseconds(20));
  model.setStreaming(true, QStringLiteral("\n\n"));
  EXPECT_TRUE(newest->awaitingText());
  timers.advance(std::chrono::milliseconds(20));
  model.setStreaming(true, QStringLiteral("Hi"));
  EXPECT_FALSE(newest->awaitingText());
  EXPECT_EQ(awaiting.count(), 2);
  // The line it stands in is one empty line of the reply's own style.
  EXPECT_TRUE(newest->lineRichText().contains(QStringLiteral("font-size:16.0px"))) << newest->lineRichText().toStdString();
  model.setStyle(20.0, false);
  EXPECT_TRUE(newest->lineRichText().contains(QStringLiteral("font-size:20.0px")));

  model.setStreaming(false, QString());
  model.setStreaming(true, QString());
  EXPECT_TRUE(newest->awaitingText());
  model.setStreaming(false, QString());
  EXPECT_FALSE(newest->awaitingText()) << "a reply that ended with no text still waits";
}

TEST_F(MessageListTest, StreamsIntoTheNewestAiBubbleAtMostEvery16Ms) {
  const QList<ChatMessage> messages = {msg(MessageType::ai, "old reply", 1000), msg(MessageType::user, "q", 2000),
                                       msg(MessageType::ai, "", 3000)};
  model.setConversation(id, messages);
  model.setStreaming(true, QString());
  MessageBlocksModel *newest = model.blocksAt(0);
  EXPECT_EQ(newest->rowCount(), 0); // an empty bubble until text comes
  EXPECT_TRUE(model.index(0).data(MessageListModel::StreamingRole).toBool());

  timers.advance(std::chrono::milliseconds(20));
  model.setStreaming(true, QStringLiteral("First"));
  ASSERT_EQ(newest->rowCount(), 1); // the first update after a quiet spell is at once
  const int rendersAfterFirst = newest->renderCount();
  model.setStreaming(true, QStringLiteral("First para"));
  model.setStreaming(true, QStringLiteral("First paragraph."));
  EXPECT_EQ(newest->blocks()[0].text, QStringLiteral("First"));
  timers.advance(std::chrono::milliseconds(16));
  EXPECT_EQ(newest->blocks()[0].text, QStringLiteral("First paragraph."));
  EXPECT_EQ(newest->renderCount(), rendersAfterFirst + 1);

  // A growing second paragraph changes only the last block.
  QSignalSpy changed(newest, &QAbstractItemModel::dataChanged);
  model.setStreaming(true, QStringLiteral("First paragraph.\n\nSecond"));
  timers.advance(std::chrono::milliseconds(16));
  model.setStreaming(true, QStringLiteral("First paragraph.\n\nSecond one"));
  timers.advance(std::chrono::milliseconds(16));
  ASSERT_EQ(newest->rowCount(), 2);
  for (const auto &signal : changed) EXPECT_EQ(signal[0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(model.blocksAt(2)->blocks()[0].text, QStringLiteral("old reply")); // older bubbles keep their own text

  model.setStreaming(false, QString());
  EXPECT_EQ(newest->rowCount(), 0); // the stored content (empty) again
}

// The finished reply is stored as a message of its own time in the place of
// the one it streamed into: the same row changes (no remove and insert, which
// would move a reader's place to the question and the view with it).
TEST_F(MessageListTest, AFinishedReplyTakesTheRowItStreamedInto) {
  QList<ChatMessage> messages = {msg(MessageType::user, "q", 2000), msg(MessageType::ai, "", 2001)};
  model.setConversation(id, messages);
  model.setStreaming(true, QStringLiteral("The answer"));
  MessageBlocksModel *streamedInto = model.blocksAt(0);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  messages.last() = msg(MessageType::ai, "The answer, whole.", 5000);
  model.setConversation(id, messages);
  model.setStreaming(false, QString());
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(inserted.count(), 0);
  ASSERT_GE(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.blocksAt(0), streamedInto);
  EXPECT_EQ(model.blocksAt(0)->blocks()[0].text, QStringLiteral("The answer, whole."));
  EXPECT_EQ(model.index(0).data(MessageListModel::KeyRole).toString(), QStringLiteral("conv_5000"));

  // Without a reply streaming, a new message after an AI one is a new row.
  messages.append(msg(MessageType::user, "next", 6000));
  model.setConversation(id, messages);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(model.rowCount(), 3);
}

// A conversation opened while a reply streams (here or elsewhere) shows its
// own stored replies: only its newest AI message may show streamed text.
TEST_F(MessageListTest, AConversationOpenedWhileAReplyStreamsShowsItsOwnReplies) {
  model.setConversation(QStringLiteral("other"), {msg(MessageType::user, "q", 1), msg(MessageType::ai, "", 2)});
  model.setStreaming(true, QStringLiteral("Running on"));
  model.setConversation(id, {msg(MessageType::user, "a", 10), msg(MessageType::ai, "first reply", 11),
                             msg(MessageType::user, "b", 12), msg(MessageType::ai, "second reply", 13),
                             msg(MessageType::user, "c", 14), msg(MessageType::ai, "third reply", 15)});
  EXPECT_EQ(blocksOfRow(4)[0].text, QStringLiteral("first reply"));
  EXPECT_EQ(blocksOfRow(2)[0].text, QStringLiteral("second reply"));
  model.setStreaming(false, QString());
  EXPECT_EQ(blocksOfRow(0)[0].text, QStringLiteral("third reply"));
  // Rows added in one go while a reply streams: the older ones keep theirs.
  model.setStreaming(true, QStringLiteral("Running on"));
  model.setConversation(id, {msg(MessageType::user, "a", 10), msg(MessageType::ai, "first reply", 11),
                             msg(MessageType::user, "b", 12), msg(MessageType::ai, "second reply", 13),
                             msg(MessageType::user, "c", 14), msg(MessageType::ai, "third reply", 15),
                             msg(MessageType::ai, "fourth reply", 16), msg(MessageType::ai, "", 17)});
  EXPECT_EQ(blocksOfRow(1)[0].text, QStringLiteral("fourth reply"));
}

TEST_F(MessageListTest, StreamedTextNeverGoesIntoAUserBubble) {
  model.setConversation(id, {msg(MessageType::user, "question", 1000)});
  model.setStreaming(true, QStringLiteral("streamed"));
  timers.advance(std::chrono::milliseconds(20));
  ASSERT_EQ(model.blocksAt(0)->rowCount(), 1);
  EXPECT_EQ(model.blocksAt(0)->blocks()[0].text, QStringLiteral("question"));
}

// What a screen reader gets for each message: who wrote it and its words
// without Markdown marks; a generated picture says what it is; the Copy
// button names its reply; a reply that has streamed in is announced once.
TEST_F(MessageListTest, EachMessageSaysWhoWroteItAndWhatItSays) {
  const auto named = [](AIServiceType type) {
    for (const AIService &s : AIService::getAllServices())
      if (s.type() == type) return s;
    return AIService::getAllServices().first();
  };
  const AIService claude = named(AIServiceType::claude);
  ASSERT_EQ(claude.name(), QStringLiteral("Claude"));
  ChatMessage question = msg(MessageType::user, "What is **2 + 2**?", 1000);
  ChatMessage answer = msg(MessageType::ai, "## Sum\n\nIt is `4`, see [the docs](https://example.invalid).", 2000);
  answer.aiService = claude;
  ChatMessage image = msg(MessageType::ai, "{\"type\":\"gpt-image\",\"path\":\"/tmp/a.png\",\"prompt\":\"a red fox\"}", 3000);
  image.aiService = named(AIServiceType::gptImage1);
  image.isImageMessage = true;
  image.imagePath = QStringLiteral("/tmp/a.png");
  ChatMessage nameless = msg(MessageType::ai, "plain", 4000);
  model.setConversation(id, {question, answer, image, nameless});
  const auto spoken = [&](int row) { return model.blocksAt(row)->spokenText(); };
  EXPECT_EQ(spoken(3), QStringLiteral("You: What is 2 + 2?"));
  EXPECT_EQ(spoken(2), QStringLiteral("Claude: Sum It is 4, see the docs."));
  EXPECT_EQ(spoken(1), QStringLiteral("GPT Image 1: Generated image of a red fox"));
  EXPECT_EQ(spoken(0), QStringLiteral("Assistant: plain"));
  EXPECT_EQ(model.blocksAt(2)->copyName(), QStringLiteral("Copy reply: Sum It is 4, see the docs."));
  EXPECT_EQ(spokenExcerpt(QStringLiteral("one two three four"), 9), QStringLiteral("one two…"));

  QSignalSpy finished(&model, &MessageListModel::replyFinished);
  ChatMessage placeholder = msg(MessageType::ai, "", 5000);
  placeholder.aiService = claude;
  QList<ChatMessage> messages{question, placeholder};
  model.setConversation(id, messages);
  model.setStreaming(true, QStringLiteral("Four"));
  EXPECT_EQ(spoken(0), QStringLiteral("Claude: writing a reply…"));
  timers.advance(std::chrono::milliseconds(20));
  EXPECT_EQ(finished.count(), 0);
  messages.last().content = QStringLiteral("Four.");
  model.setConversation(id, messages);
  model.setStreaming(false, QString());
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished[0][0].toString(), QStringLiteral("Claude: Four."));
  EXPECT_EQ(spoken(0), QStringLiteral("Claude: Four."));
  model.setStreaming(false, QString());
  EXPECT_EQ(finished.count(), 1);
}

// A media download that failed is shown as a sentence on what failed and
// the likely cause; the stored text keeps the service's words, and a user's
// own message or any other reply shows as written.
// Retry download shows under the newest message only, never while a reply
// streams into it, and its row changes when the offer does.
TEST_F(MessageListTest, RetryDownloadIsOfferedOnTheNewestRowOnly) {
  const QList<ChatMessage> messages = {msg(MessageType::user, "a cat", 1000),
                                       msg(MessageType::ai, "Error: Video download failed: x (https://h.test/o.mp4)", 2000)};
  model.setConversation(id, messages);
  EXPECT_FALSE(model.index(0).data(MessageListModel::DownloadRetryRole).toBool());
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setDownloadRetry(true);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  EXPECT_TRUE(model.index(0).data(MessageListModel::DownloadRetryRole).toBool());
  EXPECT_FALSE(model.index(1).data(MessageListModel::DownloadRetryRole).toBool());
  model.setStreaming(true, QString());
  EXPECT_FALSE(model.index(0).data(MessageListModel::DownloadRetryRole).toBool());
  model.setStreaming(false, QString());
  model.setDownloadRetry(false);
  EXPECT_FALSE(model.index(0).data(MessageListModel::DownloadRetryRole).toBool());
}

TEST(MessageBlocks, AFailedDownloadReadsAsASentence) {
  const QString stored = QStringLiteral(
      "Generating video…\n\nError: Exception: Video download failed: Download failed: ClientException: Host not found "
      "(https://v3.fal.media/files/x/output.mp4)");
  const QList<MessageBlock> blocks = messageBlocks(msg(MessageType::ai, stored, 1), stored);
  ASSERT_EQ(blocks.size(), 2);
  // The output's address is stored: the reply says to retry the download
  // (sending again would pay for a new generation).
  EXPECT_EQ(blocks[1].text, QStringLiteral("The video could not be downloaded. Your internet connection is the likely cause: "
                                           "check it and retry the download."));
  const QString noAddress = QStringLiteral("Generating image…\n\nError: Image download failed: the file is empty");
  EXPECT_EQ(messageBlocks(msg(MessageType::ai, noAddress, 4), noAddress)[1].text,
            QStringLiteral("The image could not be downloaded. Your internet connection is the likely cause: "
                           "check it and send your message again."));
  for (const MessageBlock &b : blocks) EXPECT_FALSE(b.text.contains(QLatin1String("ClientException")));
  const QString asked = QStringLiteral("Error: Video download failed: why?");
  EXPECT_EQ(messageBlocks(msg(MessageType::user, asked, 2), asked)[0].text, asked);
  const QString other = QStringLiteral("Error: the model is busy");
  EXPECT_EQ(messageBlocks(msg(MessageType::ai, other, 3), other)[0].text, other);
}

TEST(MessageBlocks, SplitsProseAndCode) {
  const auto blocks = splitMarkdownBlocks(QStringLiteral("Intro line\nsame para\n\n- item\n\n- item 2\n\n```cpp\nint a{};\n\n"
                                                         "return a;\n```\nAfter code\n\n## Heading\n\n```\nopen fence"));
  ASSERT_EQ(blocks.size(), 5);
  // A list item after a blank line may belong to a loose list: no cut there.
  EXPECT_EQ(blocks[0].text, QStringLiteral("Intro line\nsame para\n\n- item\n\n- item 2"));
  EXPECT_EQ(blocks[1].kind, MessageBlock::Kind::code);
  EXPECT_EQ(blocks[1].language, QStringLiteral("cpp"));
  EXPECT_EQ(blocks[1].text, QStringLiteral("int a{};\n\nreturn a;"));
  EXPECT_EQ(blocks[2].text, QStringLiteral("After code"));
  EXPECT_EQ(blocks[3].text, QStringLiteral("## Heading"));
  EXPECT_EQ(blocks[4].kind, MessageBlock::Kind::code);
  EXPECT_EQ(blocks[4].text, QStringLiteral("open fence"));
}

TEST(MessageBlocks, MediaOnlyForAiMessagesWithMediaFields) {
  const QString record = QStringLiteral("Generating...\n\n{\"type\":\"gpt-image\",\"path\":\"/tmp/a.png\"}");
  ChatMessage user = msg(MessageType::user, record, 1);
  ChatMessage aiText = msg(MessageType::ai, record, 1);
  ChatMessage aiImage = aiText;
  aiImage.isImageMessage = true;
  aiImage.imagePath = QStringLiteral("/tmp/a.png");
  aiImage.mediaUrl = QStringLiteral("https://media.invalid/a.png");
  ChatMessage aiVideo = msg(MessageType::ai, QStringLiteral("{\"type\":\"fal-kling3-video\",\"path\":\"/tmp/v.mp4\"}"), 1);
  aiVideo.isVideoMessage = true;
  aiVideo.videoPath = QStringLiteral("/tmp/v.mp4");

  // A text that only looks like a record is text, from anyone.
  for (const ChatMessage &m : {user, aiText}) {
    const auto blocks = messageBlocks(m, m.content);
    ASSERT_FALSE(blocks.isEmpty());
    for (const MessageBlock &b : blocks) EXPECT_TRUE(b.kind == MessageBlock::Kind::text || b.kind == MessageBlock::Kind::code);
  }
  const auto image = messageBlocks(aiImage, aiImage.content);
  ASSERT_EQ(image.size(), 1);
  EXPECT_EQ(image[0].kind, MessageBlock::Kind::image);
  EXPECT_EQ(image[0].path, QStringLiteral("/tmp/a.png"));
  EXPECT_EQ(image[0].url, QStringLiteral("https://media.invalid/a.png"));
  EXPECT_TRUE(image[0].metadata.startsWith(QStringLiteral("{\"type\":\"gpt-image\"")));
  const auto video = messageBlocks(aiVideo, aiVideo.content);
  ASSERT_EQ(video.size(), 1);
  EXPECT_EQ(video[0].kind, MessageBlock::Kind::video);
}

} // namespace
} // namespace orvel
