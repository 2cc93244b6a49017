// A long reply shows every character: a 100 KiB reply streamed into the
// transcript, made of the shapes that cut its text into blocks, spans and
// font runs (paragraphs and lists, marks, links, entities, emoji sequences
// and other scripts, soft and hard breaks, code), is in its bubble's blocks
// whole once rendered, and lays out with a glyph for every character when
// each formatted piece of a line is drawn on its own, as Qt Quick's text
// does it.
#include "core/virtual_timers.h"
#include "support/long_reply.h"
#include "views/emoji_font_fallback.h"
#include "views/home/message_list_model.h"

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// The document a text block's view shows, laid out at a bubble's width.
std::unique_ptr<QTextDocument> laidOut(const QString &richText) {
  auto document = std::make_unique<QTextDocument>();
  QFont font;
  font.setFamily(QGuiApplication::font().families().value(0));
  font.setPixelSize(16);
  document->setDefaultFont(font);
  document->setDocumentMargin(0);
  document->setHtml(richText);
  document->setTextWidth(560);
  document->documentLayout()->documentSize();
  return document;
}

// Lines whose glyphs, taken piece by piece (a piece of one format, as Qt
// Quick's text nodes take them), are fewer than the line's own.
QStringList linesShortOfGlyphs(const QTextDocument &document) {
  QStringList short_;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout *layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      qsizetype whole = 0;
      for (const QGlyphRun &run : line.glyphRuns()) whole += run.glyphIndexes().size();
      qsizetype pieces = 0;
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const int from = std::max(f.position() - block.position(), line.textStart());
        const int to = std::min(f.position() - block.position() + f.length(), line.textStart() + line.textLength());
        if (from >= to) continue;
        for (const QGlyphRun &run : line.glyphRuns(from, to - from)) pieces += run.glyphIndexes().size();
      }
      if (pieces < whole) short_ << block.text().mid(line.textStart(), line.textLength());
    }
  }
  return short_;
}

class LongReplyLayoutTest : public ::testing::Test {
protected:
  void SetUp() override {
    installEmojiFontFallback();
    Timers::install(&timers);
  }
  void TearDown() override { Timers::install(nullptr); }

  // Streams `text` into a new reply in pieces of `piece` characters, then
  // stores it, as the state does.
  void streamReply(const QString &text, qsizetype piece) {
    ChatMessage question;
    question.type = MessageType::user;
    question.content = QStringLiteral("Write at length");
    question.timestamp = DateTime::fromMillisSinceEpoch(1000);
    ChatMessage reply;
    reply.type = MessageType::ai;
    reply.timestamp = DateTime::fromMillisSinceEpoch(2000);
    model.setConversation(id, {question, reply});
    model.setStreaming(true, QString());
    for (qsizetype at = piece; at < text.size(); at += piece) {
      model.setStreaming(true, text.left(at));
      timers.advance(std::chrono::milliseconds(16));
    }
    model.setStreaming(true, text);
    timers.advance(std::chrono::milliseconds(16));
    reply.content = text;
    model.setConversation(id, {question, reply});
    model.setStreaming(false, text);
  }

  // What the reply's bubble shows, block after block, as text.
  QString shownText() const {
    const MessageBlocksModel *blocks = model.blocksAt(0);
    QString shown;
    for (int row = 0; row < blocks->rowCount(); ++row) {
      const QModelIndex index = blocks->index(row);
      if (index.data(MessageBlocksModel::KindRole).toString() == QLatin1String("code"))
        shown += index.data(MessageBlocksModel::CodeRole).toString();
      else shown += laidOut(blocks->richText(row))->toPlainText();
      shown += QLatin1Char(' ');
    }
    return shown;
  }

  VirtualTimers timers;
  MessageListModel model{timers};
  const std::optional<QString> id = QStringLiteral("conv");
};

TEST_F(LongReplyLayoutTest, EveryCharacterOfAStreamedLongReplyIsInItsBlocks) {
  // Pieces of odd sizes cut the stream inside marks, sequences and pairs.
  for (const auto &[seed, piece] : {std::pair<quint32, qsizetype>{1, 97}, {2, 1021}, {3, 4099}}) {
    const test::LongReply reply = test::longReply(100 * 1024, seed);
    streamReply(reply.markdown, piece);
    const QString shown = test::oneSpaced(shownText());
    const QString want = test::oneSpaced(reply.shown);
    if (shown == want) continue;
    qsizetype at = 0;
    while (at < shown.size() && at < want.size() && shown[at] == want[at]) ++at;
    ADD_FAILURE() << "seed " << seed << ": the bubble shows\n  " << shown.mid(std::max<qsizetype>(0, at - 40), 80).toStdString()
                  << "\nwhere the reply says\n  " << want.mid(std::max<qsizetype>(0, at - 40), 80).toStdString();
  }
}

TEST_F(LongReplyLayoutTest, EveryLineOfALongReplyKeepsItsGlyphsWhenDrawnPieceByPiece) {
  const test::LongReply reply = test::longReply(100 * 1024, 4);
  streamReply(reply.markdown, 512);
  const MessageBlocksModel *blocks = model.blocksAt(0);
  ASSERT_GT(blocks->rowCount(), 1);
  QStringList short_;
  for (int row = 0; row < blocks->rowCount(); ++row)
    if (!blocks->richText(row).isEmpty()) short_ << linesShortOfGlyphs(*laidOut(blocks->richText(row)));
  EXPECT_TRUE(short_.isEmpty()) << short_.size() << " lines lose glyphs, the first: " << short_.value(0).toStdString();
}

} // namespace
} // namespace orvel
