// A long reply shows every character: a 100 KiB reply streamed into the
// transcript, made of the shapes that cut its text into blocks, spans and
// font runs (paragraphs and lists, marks, links, entities, emoji sequences
// and other scripts, soft and hard breaks, code), is in its bubble's blocks
// whole once rendered, and lays out with a glyph for every character when
// each formatted piece of a line is drawn on its own, as Qt Quick's text
// does it.
#include "core/virtual_timers.h"
#include "views/emoji_font_fallback.h"
#include "views/home/message_list_model.h"

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// A piece of a reply: its Markdown and the text a reader sees of it.
struct Shape {
  const char *markdown;
  const char *shown;
};

// Inline shapes, each joined into paragraphs, list items, quotes, headings.
const Shape kInline[] = {
    {"again and again", "again and again"},
    {"**bold again** and *italic again* and `code again`", "bold again and italic again and code again"},
    {"~~struck again~~ and _leaning again_", "struck again and leaning again"},
    {"a [link again](https://example.com/again) here", "a link again here"},
    {"www.example.com and https://example.com/a?b=c and a@example.com again",
     "www.example.com and https://example.com/a?b=c and a@example.com again"},
    {"R&D &amp; &lt;tags&gt; &copy; &#233; again", "R&D & <tags> © é again"},
    {"<i>not html</i> again", "<i>not html</i> again"},
    {"escaped \\*stars\\* and \\_lines\\_ again", "escaped *stars* and _lines_ again"},
    // The colour font draws the emoji without their selectors.
    {"emoji 😀 again 👍🏽 and ❤️ again ❤️‍🔥 and 🏳️‍🌈 and 🇫🇷 and 👨‍👩‍👧 again",
     "emoji 😀 again 👍🏽 and ❤ again ❤‍🔥 and 🏳‍🌈 and 🇫🇷 and 👨‍👩‍👧 again"},
    {"keycap 1️⃣ and #️⃣, plain 1 # © and ©️ again", "keycap 1⃣ and #⃣, plain 1 # © and © again"},
    {"signs ☺ ★ ⚙ ✉ ▶ ⚑ ✎ ✕ again", "signs ☺ ★ ⚙ ✉ ▶ ⚑ ✎ ✕ again"},
    {"你好世界 again مرحبا بالعالم again नमस्ते again Привет again", "你好世界 again مرحبا بالعالم again नमस्ते again Привет again"},
    {"math 𝔞𝔤𝔞𝔦𝔫 ∑ ∫ and office affine fi fl again", "math 𝔞𝔤𝔞𝔦𝔫 ∑ ∫ and office affine fi fl again"},
    {"a word-that-is-very-long-and-goes-on-and-on-without-any-space-at-all-again-and-again-and-again",
     "a word-that-is-very-long-and-goes-on-and-on-without-any-space-at-all-again-and-again-and-again"},
};

struct Reply {
  QString markdown;
  QString shown; // whitespace as one space
};

// About `bytes` of Markdown, always the same for a seed.
Reply longReply(qsizetype bytes, quint32 seed) {
  QRandomGenerator random(seed);
  const auto pick = [&] { return kInline[random.bounded(int(std::size(kInline)))]; };
  const auto sentence = [&](QString &md, QString &shown, int count, const QString &lineBreak) {
    for (int i = 0; i < count; ++i) {
      const Shape s = pick();
      if (i > 0) {
        md += lineBreak;
        shown += QLatin1Char(' ');
      }
      md += QString::fromUtf8(s.markdown);
      shown += QString::fromUtf8(s.shown);
    }
  };
  Reply reply;
  while (reply.markdown.toUtf8().size() < bytes) {
    QString md;
    QString shown;
    switch (random.bounded(8)) {
    case 0: // lines of one paragraph: soft breaks
      sentence(md, shown, 1 + random.bounded(12), QStringLiteral("\n"));
      break;
    case 1: // hard breaks
      sentence(md, shown, 2 + random.bounded(3), QStringLiteral("  \n"));
      break;
    case 2: { // a list, tight or loose
      const bool ordered = random.bounded(2) == 1;
      const QString gap = random.bounded(2) == 1 ? QStringLiteral("\n\n") : QStringLiteral("\n");
      const int items = 2 + random.bounded(6);
      for (int i = 0; i < items; ++i) {
        if (i > 0) {
          md += gap;
          shown += QLatin1Char(' ');
        }
        md += ordered ? QStringLiteral("%1. ").arg(i + 1) : QStringLiteral("- ");
        sentence(md, shown, 1 + random.bounded(3), QStringLiteral(" "));
      }
      break;
    }
    case 3:
      md = QStringLiteral("> ");
      sentence(md, shown, 1 + random.bounded(3), QStringLiteral("\n> "));
      break;
    case 4:
      md = QStringLiteral("## ");
      sentence(md, shown, 1, QString());
      break;
    case 5: { // code: shown as it is
      const Shape s = pick();
      md = QStringLiteral("```text\n%1\n    again and again\n```").arg(QString::fromUtf8(s.markdown));
      shown = QStringLiteral("%1 again and again").arg(QString::fromUtf8(s.markdown));
      break;
    }
    case 6:
      md = QStringLiteral("| again | and |\n|---|:-:|\n| **again** | ❤️ |");
      shown = QStringLiteral("again and again ❤");
      break;
    default: sentence(md, shown, 1 + random.bounded(6), QStringLiteral(" ")); break;
    }
    if (!reply.markdown.isEmpty()) {
      reply.markdown += QStringLiteral("\n\n");
      reply.shown += QLatin1Char(' ');
    }
    reply.markdown += md;
    reply.shown += shown;
  }
  return reply;
}

QString oneSpaced(const QString &text) { return text.simplified(); }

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
    const Reply reply = longReply(100 * 1024, seed);
    streamReply(reply.markdown, piece);
    const QString shown = oneSpaced(shownText());
    const QString want = oneSpaced(reply.shown);
    if (shown == want) continue;
    qsizetype at = 0;
    while (at < shown.size() && at < want.size() && shown[at] == want[at]) ++at;
    ADD_FAILURE() << "seed " << seed << ": the bubble shows\n  " << shown.mid(std::max<qsizetype>(0, at - 40), 80).toStdString()
                  << "\nwhere the reply says\n  " << want.mid(std::max<qsizetype>(0, at - 40), 80).toStdString();
  }
}

TEST_F(LongReplyLayoutTest, EveryLineOfALongReplyKeepsItsGlyphsWhenDrawnPieceByPiece) {
  const Reply reply = longReply(100 * 1024, 4);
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
