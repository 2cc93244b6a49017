#pragma once
// A long reply made of the shapes that cut a reply's text into blocks, spans
// and font runs (paragraphs and lists, marks, links, entities, emoji
// sequences and other scripts, soft and hard breaks, code, a table), with the
// text a reader sees of it: for tests that every character of it shows.
#include <QRandomGenerator>
#include <QString>

#include <iterator>

namespace orvel::test {

// A piece of a reply: its Markdown and the text a reader sees of it.
struct Shape {
  const char *markdown;
  const char *shown;
};

// Inline shapes, each joined into paragraphs, list items, quotes, headings.
inline const Shape kInline[] = {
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

struct LongReply {
  QString markdown;
  QString shown; // whitespace as one space
};

// About `bytes` of Markdown, always the same for a seed.
inline LongReply longReply(qsizetype bytes, quint32 seed) {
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
  LongReply reply;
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

// Whitespace as one space: how the shown text and the reply's are compared.
inline QString oneSpaced(const QString &text) { return text.simplified(); }

} // namespace orvel::test
